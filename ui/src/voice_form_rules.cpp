#include "velsor/ui/voice_form_rules.hpp"

#include <algorithm>
#include <array>

namespace velsor::ui {

namespace {

struct CreationMessage {
  const char16_t* zh;
  const char16_t* en;
};

// Indexed by code − 1.
constexpr std::array<CreationMessage, VoiceFormRules::kLastMessageCode> kCreationMessages{{
    {u"请先配置当前服务的 API key", u"Configure an API key for this service first"},
    {u"请检查名称、音色 ID、语言和文本长度", u"Check the name, voice ID, language and text length"},
    {u"请返回并准备可用的参考音频", u"Return and prepare valid reference audio"},
    {u"结果保存失败，请重试保存；不会重复创建音色",
     u"Could not save the result. Retry saving; the voice will not be created again."},
    {u"此豆包音色已启用，不能重新训练", u"This Doubao voice is active and cannot be retrained"},
    {u"此音色正在训练，请查询状态", u"This voice is training. Query its status."},
    {u"此槽位没有剩余训练次数", u"This slot has no training attempts left"},
    {u"已有未启用音色；请确认重新训练会消耗训练次数",
     u"An unused voice already exists. Confirm that retraining uses a training attempt."},
    {u"创建结果未知，不会自动重试。豆包可查询槽位；千问请在服务控制台核对账号记录。",
     u"The creation result is unknown and will not be retried automatically. Query the Doubao "
     u"slot or check your Qwen account in its console."},
    {u"服务请求失败，请检查账号权限与配置",
     u"Service request failed. Check account permissions and settings."},
    {u"回执保存失败，未上传音频或发起创建",
     u"Could not save the receipt. No audio was uploaded and no creation was requested."},
    {u"账号配置已变化；创建记录已保留，请在原账号核对音色",
     u"Account settings changed. The creation record was kept; check the voice in the original "
     u"account."},
    {u"请输入显示名称，最多 80 字符，不含控制字符",
     u"Enter a display name of up to 80 characters without control characters"},
    {u"千问名称前缀须为 1–16 位英文字母、数字或下划线",
     u"The Qwen name prefix must contain 1–16 ASCII letters, digits or underscores"},
    {u"请填写有效的豆包音色槽位 ID 或后付费自定义名称",
     u"Enter a valid Doubao slot ID or postpaid custom name"},
    {u"参考文本可选，填写时最多 2000 字符",
     u"Reference text is optional; use at most 2000 characters"},
    {u"试听文本可选，填写时须为 4–300 字符",
     u"Preview text is optional; use 4–300 characters when provided"},
    {u"业务空间配置有误，请在千问设置中检查 Space ID 或 API URL；尚未上传音频",
     u"Invalid workspace configuration. Check the Space ID or API URL in Qwen settings. Audio has "
     u"not been uploaded."},
    {u"所有 256 条创建记录均未完成，请先核对已有记录",
     u"All 256 stored creation attempts are still unresolved. Check an earlier attempt first."},
}};

const CreationMessage* creation_message(int code) {
  if (code < 1 || code > VoiceFormRules::kLastMessageCode) return nullptr;
  return &kCreationMessages[static_cast<std::size_t>(code - 1)];
}

}  // namespace

QString VoiceFormRules::message_zh(int code) {
  const auto* message = creation_message(code);
  return message ? QString::fromUtf16(message->zh) : QString();
}

QString VoiceFormRules::message_en(int code) {
  const auto* message = creation_message(code);
  return message ? QString::fromUtf16(message->en) : QString();
}

VoiceFormRules::Field VoiceFormRules::error_field(int code) {
  switch (code) {
    case 13:
      return DisplayNameField;
    case 14:
    case 15:
      return IdentifierField;
    case 16:
      return ReferenceTextField;
    case 17:
      return PreviewTextField;
    default:
      return CloseField;
  }
}

bool VoiceFormRules::create_allowed(bool reference_playable, int code, bool busy, bool translating,
                                    int training_state) {
  // A result kept in memory is saved again without a new upload, so it needs no recording.
  return (reference_playable || code == kRetrySavingCode) && !busy && !translating &&
         training_state != kTrainingState && code != kResultUnknownCode;
}

VoiceFormRules::TrainingLine VoiceFormRules::training_line(int training_state) {
  if (training_state <= 0) return NoTrainingLine;
  switch (training_state) {
    case 2:
      return VoiceReadyLine;
    case 3:
      return VoiceTrainingLine;
    case 4:
      return TrainingFailedLine;
    default:
      return SlotEmptyLine;
  }
}

bool VoiceFormRules::field_available(int field, bool doubao, bool create_enabled, bool busy,
                                     bool translating) {
  switch (field) {
    case DisplayNameField:
    case IdentifierField:
    case LanguageField:
    case ReferenceTextField:
      return true;
    case PreviewTextField:
    case SlotModeField:
    case RetrainField:
      return doubao;
    case CreateField:
      return create_enabled;
    case QueryField:
      return doubao && !busy && !translating;
    case LibraryField:
      return !busy;
    default:
      return false;
  }
}

int VoiceFormRules::tab_field(int current, bool backwards, bool doubao, bool create_enabled,
                              bool busy, bool translating) {
  // A running request or session leaves the keyboard nowhere but on the close button.
  if (busy || translating) return CloseField;
  int wanted = 0;
  if (backwards) {
    if (current == CloseField)
      wanted = LibraryField;
    else if (current == LibraryField && !doubao)
      wanted = create_enabled ? CreateField : ReferenceTextField;
    else if (current == QueryField && !create_enabled)
      wanted = RetrainField;
    else if (current == CreateField)
      wanted = doubao ? RetrainField : ReferenceTextField;
    else
      wanted = current - 1;
  } else {
    if (current == ReferenceTextField && !doubao)
      wanted = create_enabled ? CreateField : LibraryField;
    else if (current == RetrainField && !create_enabled)
      wanted = QueryField;
    else if (current == CreateField && !doubao)
      wanted = LibraryField;
    else
      wanted = current + 1;
  }
  return field_available(wanted, doubao, create_enabled, busy, translating) ? wanted : CloseField;
}

double VoiceFormRules::offset_showing(double top, double height, double offset, double visible) {
  if (top < -offset) return -top;
  if (top + height > visible - offset) return std::min(visible - top - height, 0.0);
  return offset;
}

}  // namespace velsor::ui
