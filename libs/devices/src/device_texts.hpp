#pragma once
// Texts of the device layer that state facts of Windows (its Device Manager, its sound panel and
// "Listen to this device", its restarts), written here as a Windows build shows them. Where the
// program is built for Linux each shows as its counterpart (libs/texts/data/linux_counterparts.tsv,
// keyed by the Chinese form), which says what the audio server and the installer offer instead.
// Each pair is a row of the runtime text table too, so that a stored text shows in the
// interface's language.
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "velsor/texts/platform_texts.hpp"

namespace velsor::devices {

struct PlatformText {
  std::string_view chinese;
  std::string_view english;  // holes as {0}, {1}
};

// The text in the interface's language, as this build shows it, with its holes filled. Any thread.
template <class... Args>
std::string platform_text(PlatformText text, bool english, const Args&... values) {
  const std::string_view form = texts::window_literal(text.chinese, text.english, english);
  if constexpr (sizeof...(Args) == 0) {
    return std::string(form);
  } else {
    return fmt::format(fmt::runtime(form), values...);
  }
}

// A message kept for the window to show later (a notice, an error): its Chinese form, which the
// runtime text table shows in English in an English interface. Any thread.
template <class... Args>
std::string stored_text(PlatformText text, const Args&... values) {
  return platform_text(text, false, values...);
}

namespace device_texts {

// The judgement of a cable (shown after "Needs attention: ").
inline constexpr PlatformText kDuplicate{"驱动设备重复；请在设备管理器中检查",
                                         "Duplicate driver devices; check Device Manager"};
inline constexpr PlatformText kNotStarted{
    "驱动未启动；请在设备管理器中检查并重启 Windows",
    "Driver is not started; check Device Manager and restart Windows"};
inline constexpr PlatformText kAmbiguous{"线缆端点不唯一；请在设备管理器中检查",
                                         "Ambiguous cable endpoints; check Device Manager"};
inline constexpr PlatformText kRatesDiffer{
    "Hi-Fi Cable 采样率不一致（{0} / {1} Hz）；请在 mmsys.cpl 中将两端设为立体声 48 kHz",
    "Hi-Fi Cable sample rates differ ({0} / {1} Hz); set both ends to stereo 48 kHz in mmsys.cpl"};

// The detection's failure when the device tree cannot be read.
inline constexpr PlatformText kNoDriverIdentities{
    "无法枚举 Windows 音频驱动标识", "Cannot enumerate Windows audio driver identities"};

// The set-up's details of a cable that is not ready.
inline constexpr PlatformText kNotReadyDetail{
    "驱动已注册，端点尚未就绪。请重新检测或重启 Windows；仍可使用系统采集。",
    "Registered, endpoints not ready. Detect again or restart Windows; system capture remains "
    "available."};
inline constexpr PlatformText kRestartDetail{
    "已安装，Windows 提示需要重启后才能使用此驱动。请保存工作并重启电脑。",
    "Installed. Windows requires a restart before this driver can be used."};

// The installer's refusals.
inline constexpr PlatformText kInstallAttention{
    "VB-CABLE 异常：{0}；请在设备管理器检查，不会覆盖现有驱动",
    "VB-CABLE needs attention: {0}. Check Device Manager; the installed driver is not "
    "overwritten."};
inline constexpr PlatformText kInstallNotReady{
    "VB-CABLE 已注册但端点尚未就绪，请重新检测或重启 Windows；不会重复安装",
    "VB-CABLE is registered but its endpoints are not ready. Detect again or restart Windows; it "
    "is not installed twice."};

// The Hi-Fi format step without a Hi-Fi pair.
inline constexpr PlatformText kHifiEndpointsNotReady{
    "Hi-Fi Cable 端点尚未就绪；请在安装或重启 Windows 后重新检测",
    "Hi-Fi Cable endpoints are not ready; detect again after installing or restarting Windows"};

// The meeting bus when it is to be used and is not ready: the follower's (which also offers the
// other sources) and the "use the meeting bus" action's.
inline constexpr PlatformText kMeetingBusNotReady{
    "Hi-Fi Cable 尚未就绪。请打开“设置 > 音频设备 > "
    "设置引导”，检查两端格式后重新检测；或选择系统或应用音频采集",
    "Hi-Fi Cable is not ready. Open Settings > Audio devices > Setup guide, check both endpoint "
    "formats and detect again; or select system/app capture"};

// Detection by the cables' names found the Speak cable's end more than once.
inline constexpr PlatformText kSeveralSpeakEndpoints{
    "匹配到多个 VB-CABLE 端点；请重新连接要使用的线缆",
    "Multiple VB-CABLE endpoints match; reconnect the intended cable"};

// Neither cable is registered yet: where to detect them.
inline constexpr PlatformText kNothingRegistered{
    "请打开“设置 > 音频设备”检测 VB-CABLE，并按 Hi-Fi Cable "
    "设置引导操作；仍可使用系统或应用音频采集",
    "Open Settings > Audio devices to detect VB-CABLE and follow the Hi-Fi Cable setup guide; "
    "system/app capture remains available"};

// The Hi-Fi format step's refusals.
inline constexpr PlatformText kHifiExpectedChanged{
    "所选 Hi-Fi Cable 已变化；请重新检测要使用的端点",
    "Selected Hi-Fi Cable changed; detect the intended endpoints again"};
inline constexpr PlatformText kHifiNotStereo{"Hi-Fi Cable 必须提供两个立体声端点",
                                             "Hi-Fi Cable must expose two stereo endpoints"};
inline constexpr PlatformText kHifiChangedDuringSetup{
    "Hi-Fi Cable 在设置过程中发生变化；请重新检测",
    "Hi-Fi Cable changed during setup; detect again"};

// The cable test's failures.
inline constexpr PlatformText kRatesMustMatch{
    "Hi-Fi Cable 输入与输出的采样率必须一致；请使用立体声 48 kHz",
    "Hi-Fi Cable input/output sample rates must match; use stereo 48 kHz"};
inline constexpr PlatformText kCableBusy{
    "线缆正忙或无法采集。请停止会议音频并关闭 Windows 的“侦听此设备”，然后重试",
    "Cable is busy or capture is unavailable. Stop meeting audio and disable Windows 'Listen to "
    "this device', then retry"};
inline constexpr PlatformText kCableTestFailed{
    "线缆信号/隔离检测失败。请检查两条线缆、采样率以及 Windows 的“侦听此设备”",
    "Cable signal/isolation test failed. Check both cables, sample rates and Windows 'Listen to "
    "this device'"};

}  // namespace device_texts
}  // namespace velsor::devices
