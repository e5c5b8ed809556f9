// Cable judgement on an in-memory device tree.
#include <gtest/gtest.h>

#include "velsor/devices/cables.hpp"

namespace velsor::devices {
namespace {

using audio::AudioDevice;
using Kind = CableStatus::Kind;
using platform::DeviceNodeStatus;

// Started and with problem code 0: the default for driver nodes and the fixed state of the nodes
// between, so a case that sets no status is judged by its endpoints alone.
constexpr DeviceNodeStatus kStarted{platform::kNodeStarted, 0};

// A cable's status as a person reads it: its kind and what to check, in English and Chinese.
struct Shown {
  Kind kind = Kind::not_installed;
  std::string english;
  std::string chinese;
  // Equality covers both texts as well as the kind, so a changed word in either language fails a
  // case.
  bool operator==(const Shown&) const = default;
};
// GoogleTest finds this operator by argument-dependent lookup and uses it to print both sides of a
// failed EXPECT_EQ.
std::ostream& operator<<(std::ostream& out, const Shown& s) {
  return out << static_cast<int>(s.kind) << " \"" << s.english << "\" \"" << s.chinese << "\"";
}
Shown shown(const CableStatus& status) {
  return {status.kind, texts::render(status.check, true), texts::render(status.check, false)};
}
// For kinds that carry no advice. Comparing with this also asserts that the check renders to no
// text in both languages.
Shown of(Kind kind) {
  return {kind, {}, {}};
}
Shown attention(std::string english, std::string chinese) {
  return {Kind::needs_attention, std::move(english), std::move(chinese)};
}

// A tree with one driver node per cable and a list of endpoints hanging below them.
class TreeFixture {
 public:
  // Adds a root node that carries the hardware id and returns its handle, which endpoint() takes
  // as the parent.
  std::uint32_t driver(std::string hardware_id, std::optional<DeviceNodeStatus> status = kStarted) {
    const std::uint32_t handle = next_++;
    tree.nodes[handle] = {{std::move(hardware_id)}, std::nullopt, status};
    return handle;
  }
  // An endpoint two levels below `parent` (endpoint → interface node → parent).
  void endpoint(const AudioDevice& device, std::optional<std::uint32_t> parent,
                std::optional<std::uint32_t> form_factor = platform::kFormFactorSpeakers) {
    const std::uint32_t middle = next_++;
    tree.nodes[middle] = {{}, parent, kStarted};
    const std::uint32_t own = next_++;
    tree.nodes[own] = {{}, middle, kStarted};
    // Keyed by device id: a second endpoint with the same id would take over this entry, while the
    // device list would hold both.
    tree.endpoints[device.id] = own;
    if (form_factor) tree.form_factors[device.id] = *form_factor;
    devices.push_back(device);
  }
  CableDetection detect() const { return detect_in(tree, devices); }

  platform::DeviceTreeSnapshot tree;
  std::vector<AudioDevice> devices;

 private:
  // A driver takes one handle and an endpoint two, so one driver with two endpoints uses 1 to 5.
  std::uint32_t next_ = 1;
};

AudioDevice render(std::string id, std::uint32_t rate = 48000, std::uint16_t channels = 2) {
  return {std::move(id), "", rate, channels, true, false};
}
AudioDevice capture(std::string id, std::uint32_t rate = 48000, std::uint16_t channels = 2) {
  return {std::move(id), "", rate, channels, false, false};
}

// The microphone hangs under no driver, so it stays in the device list (five entries) but enters
// neither the routes nor the key. The key joins id:rate:channels of the four cable ends in order
// of id, not in the order they were added: hf_c comes first although it was added last.
TEST(CableDetection, BothCablesReadyGiveTheRoutesAndAKey) {
  TreeFixture f;
  const auto vb = f.driver("vbaudiovacwdm");  // ids compare ignoring ASCII case
  const auto hifi = f.driver("VBAudioHFVAIO");
  f.endpoint(capture("mic", 44100, 1), std::nullopt);
  f.endpoint(render("vb_r"), vb);
  f.endpoint(capture("vb_c"), vb);
  f.endpoint(render("hf_r"), hifi);
  f.endpoint(capture("hf_c"), hifi);
  const CableDetection d = f.detect();
  EXPECT_EQ(d.speak_status, CableStatus::of(Kind::ready));
  EXPECT_EQ(d.listen_status, CableStatus::of(Kind::ready));
  EXPECT_EQ(d.routes(), (WindowsAudioRoutes{"vb_r", "vb_c", "hf_r", "hf_c"}));
  EXPECT_EQ(d.devices.size(), 5u);
  EXPECT_EQ(verified_endpoint_key(d), "hf_c:48000:2|hf_r:48000:2|vb_c:48000:2|vb_r:48000:2");
}

TEST(CableDetection, NeitherInstalled) {
  TreeFixture f;
  f.endpoint(render("speakers"), std::nullopt);
  const CableDetection d = f.detect();
  EXPECT_EQ(d.speak_status, CableStatus::of(Kind::not_installed));
  EXPECT_EQ(d.listen_status, CableStatus::of(Kind::not_installed));
  EXPECT_EQ(d.routes(), WindowsAudioRoutes{});
  EXPECT_EQ(verified_endpoint_key(d), "");
  EXPECT_EQ(d.devices.size(), 1u);
}

// One row of the table: build fills an empty tree, speak is the expected status with its texts,
// and pair_filled says whether the speak cable's two endpoint ids are expected to be set.
struct JudgeCase {
  const char* label;
  std::function<void(TreeFixture&)> build;
  Shown speak;
  bool pair_filled;
};

TEST(CableDetection, JudgementTable) {
  // What a Linux build says: the audio server and the installer, never Device Manager.
  const Shown ambiguous = attention(
      "Ambiguous cable endpoints; check the audio server's devices in pavucontrol or with pactl "
      "list short sources",
      "线缆端点不唯一；请在 pavucontrol 中或用 pactl list short sources 检查音频服务器的设备");
  const JudgeCase cases[] = {
      {"two driver nodes",
       [](TreeFixture& f) {
         f.driver("VBAudioVACWDM");
         f.driver("VBAudioVACWDM");
       },
       attention("Duplicate virtual cables on the audio server; run "
                 "velsor-driver-setup remove, then velsor-driver-setup install",
                 "音频服务器中有重复的虚拟线缆；请运行 velsor-driver-setup "
                 "remove，再运行 velsor-driver-setup install"),
       false},
      {"problem 14 while not started",
       [](TreeFixture& f) {
         // The problem code decides here: the same unstarted node with code 0, two cases below,
         // asks for attention instead of a restart.
         f.driver("VBAudioVACWDM", DeviceNodeStatus{0, 14});
       },
       of(Kind::restart_required),
       false},
      {"restart bit",
       [](TreeFixture& f) {
         // The restart bit outranks the started flag: the node runs and has no problem code, yet
         // it is not judged by its endpoints.
         f.driver("VBAudioVACWDM", DeviceNodeStatus{platform::kNodeStarted | 0x100, 0});
       },
       of(Kind::restart_required),
       false},
      {"not started",
       [](TreeFixture& f) {
         f.driver("VBAudioVACWDM", DeviceNodeStatus{0, 0});
       },
       attention("The virtual cable is not running on the audio server; run "
                 "velsor-driver-setup install again",
                 "虚拟线缆未在音频服务器中运行；请再次运行 velsor-driver-setup install"),
       false},
      {"started, no endpoints",
       [](TreeFixture& f) { f.driver("VBAudioVACWDM"); },
       of(Kind::not_ready),
       false},
      {"render only",
       [](TreeFixture& f) { f.endpoint(render("r"), f.driver("VBAudioVACWDM")); },
       of(Kind::not_ready),
       false},
      {"two captures",
       [](TreeFixture& f) {
         // One render and two captures: both sides are present, but the capture can't be chosen,
         // so the result is ambiguous and no id is filled.
         auto n = f.driver("VBAudioVACWDM");
         f.endpoint(render("r"), n);
         f.endpoint(capture("c1"), n);
         f.endpoint(capture("c2"), n);
       },
       ambiguous,
       false},
      {"two renders, no capture",
       [](TreeFixture& f) {
         // A missing side is judged before a duplicate one: with two renders and no capture the
         // cable is not ready, and it turns ambiguous only once a capture exists, as in the next
         // case.
         auto n = f.driver("VBAudioVACWDM");
         f.endpoint(render("r1"), n);
         f.endpoint(render("r2"), n);
       },
       of(Kind::not_ready),
       false},
      {"two renders and a capture",
       [](TreeFixture& f) {
         auto n = f.driver("VBAudioVACWDM");
         f.endpoint(render("r1"), n);
         f.endpoint(render("r2"), n);
         f.endpoint(capture("c"), n);
       },
       ambiguous,
       false},
      {"a 16-channel render and a non-speaker render are not counted",
       [](TreeFixture& f) {
         // Four endpoints, but "wide" drops out for its 16 channels and "line" for its form
         // factor. That leaves one render and one capture, so the pair is ready; had either been
         // counted, there would be two renders and an ambiguous result.
         auto n = f.driver("VBAudioVACWDM");
         f.endpoint(render("wide", 48000, 16), n);
         f.endpoint(render("line"), n, platform::kFormFactorHeadphones);
         f.endpoint(render("r"), n);
         f.endpoint(capture("c"), n);
       },
       of(Kind::ready),
       true},
      {"14 characters starting with the id",
       [](TreeFixture& f) { f.driver("VBAudioVACWDMX"); },
       of(Kind::not_installed),
       false},
  };
  for (const auto& c : cases) {
    // A new fixture per row, so nodes and handles of one case can't leak into the next.
    TreeFixture f;
    c.build(f);
    const CableDetection d = f.detect();
    EXPECT_EQ(shown(d.speak_status), c.speak) << c.label;
    EXPECT_EQ(!d.speak_render_id.empty(), c.pair_filled) << c.label;
    // Both ids are set or both are empty. The "render only" case relies on this: its single
    // endpoint must not be reported as half a pair.
    EXPECT_EQ(d.speak_render_id.empty(), d.speak_capture_id.empty()) << c.label;
  }
}

// Differing rates call for attention but do not undo the match: both ids stay filled, while the
// verified key is empty. The message gives the render rate first, 44100, then the capture rate,
// 48000.
TEST(CableDetection, HifiRatesDifferKeepThePair) {
  TreeFixture f;
  const auto hifi = f.driver("VBAudioHFVAIO");
  f.endpoint(render("hf_r", 44100), hifi, std::nullopt);  // Hi-Fi ends need no form factor
  f.endpoint(capture("hf_c", 48000), hifi);
  const CableDetection d = f.detect();
  EXPECT_EQ(shown(d.listen_status),
            attention("VelsorMeetingBus sample rates differ (44100 / 48000 Hz); set both "
                      "ends to stereo 48 kHz in Settings > Audio devices",
                      "VelsorMeetingBus 采样率不一致（44100 / 48000 Hz）；请在 设置 > "
                      "音频设备 中将两端设为立体声 48 kHz"));
  EXPECT_EQ(d.listen_render_id, "hf_r");
  EXPECT_EQ(d.listen_capture_id, "hf_c");
  EXPECT_EQ(verified_endpoint_key(d), "");
}

// Two ways to count as a cable endpoint: a driver close enough above it in the tree, or an id in
// the registered routes. A name that merely begins with CABLE is not enough, as the check before
// the registration shows.
TEST(CableEndpoints, DriverAncestryAndRegisteredRoutes) {
  TreeFixture f;
  const auto vb = f.driver("VBAudioVACWDM");
  f.endpoint(render("vb_r"), vb);
  f.endpoint(render("CABLE named"), std::nullopt);
  // Eight levels down: the driver is the eighth ancestor, out of reach of the own-node walk.
  std::optional<std::uint32_t> parent = vb;
  // Builds nodes 100 to 106, each below the one before, with 100 directly under the driver. Node
  // 200 hangs under 106, so its ancestors are 106 down to 100, seven nodes, and then the driver as
  // the eighth. One pass fewer would make the driver the seventh ancestor, and the case would no
  // longer test the eighth level.
  for (std::uint32_t i = 0; i < 7; ++i) {
    f.tree.nodes[100 + i] = {{}, parent, kStarted};
    parent = 100 + i;
  }
  f.tree.nodes[200] = {{}, parent, kStarted};
  f.tree.endpoints["deep"] = 200;

  RouteRegistry routes;
  EXPECT_TRUE(is_cable_endpoint_in(&f.tree, routes, "vb_r"));
  EXPECT_FALSE(is_cable_endpoint_in(&f.tree, routes, "CABLE named"));
  EXPECT_FALSE(is_cable_endpoint_in(&f.tree, routes, "deep"));
  // This walk reaches the eighth ancestor, where the cable check above stops short of it.
  EXPECT_TRUE(endpoint_under_node(f.tree, "deep", vb));
  EXPECT_FALSE(endpoint_under_node(f.tree, "vb_r", f.tree.endpoints["vb_r"]));  // never itself

  ASSERT_TRUE(routes.register_routes({"CABLE named", "other", "", ""}));
  EXPECT_TRUE(is_cable_endpoint_in(&f.tree, routes, "CABLE named"));
  // A registered id is recognised even with no tree to look in.
  EXPECT_TRUE(is_cable_endpoint_in(nullptr, routes, "other"));
}

}  // namespace
}  // namespace velsor::devices
