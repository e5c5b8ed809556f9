// The window interface against its registry: every property's type and default, expression
// defaults that follow their inputs until written, and writes that change nothing.

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "velsor/ui/app_window.hpp"
#include "velsor/ui/qml_types.hpp"

using velsor::ui::AppWindow;
using velsor::ui::ListModel;

namespace {

// The value a registry default stands for in the given language (0 Chinese, 1 English).
QVariant expected_value(const QJsonValue& value, int language) {
  // A text default is a pair in the order Chinese, English, so language 1 picks index 1 and any
  // other number falls back to index 0.
  if (value.isObject() && value.toObject().contains("text")) {
    const auto pair = value.toObject()["text"].toArray();
    return pair.at(language == 1 ? 1 : 0).toString();
  }
  // Whole JSON numbers come back as a 64-bit integer or a double rather than an int, so callers
  // compare scalar values as text and check the type on its own.
  return value.toVariant();
}

// Rows go through expected_value one by one, so a row may be a language pair too. A default
// without "rows" yields an empty list, which means the model must start empty.
QVariantList expected_rows(const QJsonObject& def, int language) {
  QVariantList rows;
  for (const auto& row : def["rows"].toArray()) rows.append(expected_value(row, language));
  return rows;
}

// For language 0 nothing is selected at all, so the window is seen exactly as constructed. A
// failed selection is reported but the window is still returned, and the caller's own checks run
// on.
std::unique_ptr<AppWindow> window_in(int language) {
  auto window = std::make_unique<AppWindow>();
  if (language == 1) {
    EXPECT_TRUE(window->select_language(QStringLiteral("en")).has_value());
  }
  return window;
}

// Reads the model through the meta-object, the way a lookup by name sees it. The cast gives
// nullptr when the property is missing or holds something else, so callers check the pointer
// before using it.
ListModel* model_of(const AppWindow& window, const QString& name) {
  return qvariant_cast<ListModel*>(window.property(name.toUtf8().constData()));
}

}  // namespace

// Walks the registry once per language on a fresh window. The order of the branches matters:
// models, images, english_ui and follows-defaults need their own comparison and must be sorted out
// before the general scalar check at the end.
TEST(Interface, EveryPropertyStartsAtItsRegistryDefault) {
  const auto props = registry()["properties"].toArray();
  // The exact size is pinned: adding or removing a registry property means changing this number as
  // well.
  ASSERT_EQ(props.size(), 310);
  for (int language : {0, 1}) {
    auto window = window_in(language);
    for (const auto& entry : props) {
      const auto p = entry.toObject();
      const QString name = p["name"].toString();
      const QString type = p["type"].toString();
      const QJsonValue def = p["default"];
      SCOPED_TRACE(name.toStdString() + " in language " + std::to_string(language));
      const int index = window->metaObject()->indexOfProperty(name.toUtf8().constData());
      // Stops the test at once, because every check below would only be reading an invalid
      // QVariant.
      ASSERT_GE(index, 0) << "no such property";
      const QVariant actual = window->property(name.toUtf8().constData());
      if (type == "model") {
        auto* model = model_of(*window, name);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->rows(), expected_rows(def.toObject(), language));
      } else if (type == "image") {
        EXPECT_TRUE(actual.value<QImage>().isNull());
      } else if (name == "english_ui") {
        // The selected language is this state: false by default, true once English is selected.
        EXPECT_EQ(actual, QVariant(language == 1));
      } else if (def.isObject() && def.toObject().contains("follows")) {
        // Every follows-default reads a flag that starts false.
        EXPECT_EQ(actual.toString(), def.toObject()["if_false"].toString());
      } else if (type == "float") {
        // Exact comparison without a tolerance: a default held in a C++ float passes if binary can
        // represent it, such as 0.5, whereas 0.1 would widen to about 0.100000001 and fail.
        EXPECT_EQ(actual.toDouble(), def.toDouble());
      } else {
        const QVariant expected = expected_value(def, language);
        // Comparing as text bridges the different number types of JSON and the property. Text
        // alone could not tell the int 1 from the string "1", so the meta type is checked
        // separately; whatever is neither string nor bool must be stored as an int.
        EXPECT_EQ(actual.toString(), expected.toString());
        EXPECT_EQ(actual.metaType().id(),
                  type == "string" ? QMetaType::QString
                  : type == "bool" ? QMetaType::Bool
                                   : QMetaType::Int);
      }
    }
  }
}

TEST(Interface, EveryCallbackAndFunctionIsInvokableWithItsArguments) {
  AppWindow window;
  const auto* meta = window.metaObject();
  // Builds the normalized signature that indexOfMethod needs: no spaces, and QString without const
  // or reference. A name "pick" with a string and an int argument becomes "pick(QString,int)".
  auto signature = [](const QString& name, const QJsonArray& args) {
    QStringList types;
    for (const auto& a : args) {
      const QString t = a.toObject()["type"].toString();
      // Only "string" has a different name in C++; other registry type names are used as they
      // stand and so must already be valid in a signature.
      types << (t == "string" ? "QString" : t);
    }
    return (name + "(" + types.join(",") + ")").toUtf8();
  };
  const auto callbacks = registry()["callbacks"].toArray();
  ASSERT_EQ(callbacks.size(), 100);
  int handled = 0;
  for (const auto& entry : callbacks) {
    const auto cb = entry.toObject();
    // Counts the callbacks the registry marks as handled; the total is pinned below, so flipping a
    // flag in the registry shows up here.
    handled += cb["handled"].toBool() ? 1 : 0;
    const auto sig = signature("invoke_" + cb["name"].toString(), cb["args"].toArray());
    // A callback is looked up with the prefix "invoke_", a function further down under its plain
    // name. The check does not stop the loop, so one run lists all that are missing.
    EXPECT_GE(meta->indexOfMethod(sig.constData()), 0) << sig.constData();
  }
  EXPECT_EQ(handled, 98);
  for (const auto& entry : registry()["functions"].toArray()) {
    const auto f = entry.toObject();
    const auto sig = signature(f["name"].toString(), f["args"].toArray());
    EXPECT_GE(meta->indexOfMethod(sig.constData()), 0) << sig.constData();
  }
}

TEST(Interface, TextDefaultsFollowTheLanguageUntilWritten) {
  AppWindow window;
  EXPECT_EQ(window.get_microphone_label(), QStringLiteral("正在检测麦克风"));
  // Attached after the first read, so the count covers just the switch to English: one switch, one
  // notification for this label.
  QSignalSpy spy(&window, &AppWindow::microphone_label_changed);
  ASSERT_TRUE(window.select_language(QStringLiteral("en")).has_value());
  EXPECT_EQ(window.get_microphone_label(), QStringLiteral("Detecting microphones"));
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(window.get_microphone_options(), QVariantList{QStringLiteral("Off")});

  // Both writes happen while English is selected and hold Chinese text, so the switch back to
  // Chinese would visibly replace them with the defaults if they were still following.
  window.show_microphone_label(velsor::texts::verbatim_notice("输入 USB"));
  window.set_microphone_options({QStringLiteral("关闭"), QStringLiteral("USB")});
  ASSERT_TRUE(window.select_language(QString()).has_value());
  EXPECT_EQ(window.get_microphone_label(), QStringLiteral("输入 USB"));
  EXPECT_EQ(window.get_microphone_options(),
            (QVariantList{QStringLiteral("关闭"), QStringLiteral("USB")}));
  // Untouched text defaults still follow.
  EXPECT_EQ(window.get_output_label(), QStringLiteral("正在检测输出设备"));
  // Constant texts never follow the language.
  ASSERT_TRUE(window.select_language(QStringLiteral("en")).has_value());
  // English is selected at this point, yet these three stay Chinese: their defaults are single
  // texts, not language pairs.
  EXPECT_EQ(window.get_start_button_text(), QStringLiteral("登录后使用实时翻译"));
  EXPECT_EQ(window.get_account_title(), QStringLiteral("未登录"));
  EXPECT_EQ(window.get_model_rate_text(), QStringLiteral("价格待查询"));
}

// The same rule as for texts, with windows_platform as the input: the default font is worked out
// from the flag until something writes the property.
TEST(Interface, FontFollowsThePlatformUntilWritten) {
  AppWindow window;
  EXPECT_EQ(window.get_ui_font_family(), QStringLiteral("PingFang SC"));
  window.set_windows_platform(true);
  EXPECT_EQ(window.get_ui_font_family(), QStringLiteral("Segoe UI"));
  window.set_ui_font_family(QStringLiteral("Microsoft YaHei UI"));
  // Switching the platform back is the real check: a font that still followed would return to
  // PingFang SC here.
  window.set_windows_platform(false);
  EXPECT_EQ(window.get_ui_font_family(), QStringLiteral("Microsoft YaHei UI"));
}

// The text written equals the one already shown, so nothing visible changes, but the property must
// still stop following. A setter that returned early on an equal value without recording the write
// would show "Ready" after the switch.
TEST(Interface, WritingTheDefaultValueCountsAsAWrite) {
  AppWindow window;
  window.show_session_status_text(velsor::texts::verbatim_notice("准备就绪"));
  ASSERT_TRUE(window.select_language(QStringLiteral("en")).has_value());
  EXPECT_EQ(window.get_session_status_text(), QStringLiteral("准备就绪"));
}

// A notice property shows the notice C++ hands it in the interface language and shows it again
// after a switch; a plain write of the text (as QML makes) replaces the notice, which a switch
// then leaves alone.
TEST(Interface, NoticePropertiesRenderInTheInterfaceLanguageAndFollowASwitch) {
  using velsor::texts::Notice;
  using velsor::texts::NoticeKind;
  AppWindow window;
  QSignalSpy spy(&window, &AppWindow::status_notice_changed);
  // The notice keeps its kind and arguments, not a finished sentence, which is what lets the same
  // object be rendered again in another language with "device busy" carried over.
  const Notice notice(NoticeKind::microphone_retrying, {"device busy"});
  window.show_status_notice(notice);
  EXPECT_EQ(window.get_status_notice(), QStringLiteral("所选麦克风不可用，正在重试：device busy"));
  EXPECT_EQ(window.shown_status_notice(), notice);
  ASSERT_TRUE(window.select_language(QStringLiteral("en")).has_value());
  EXPECT_EQ(window.get_status_notice(),
            QStringLiteral("Selected microphone unavailable, retrying: device busy"));
  // One notification for showing the notice and one for the language switch that rendered it anew.
  EXPECT_EQ(spy.count(), 2);
  ASSERT_TRUE(window.select_language(QString()).has_value());
  EXPECT_EQ(window.get_status_notice(), QStringLiteral("所选麦克风不可用，正在重试：device busy"));

  // The window's own write wins and is not rendered again.
  ASSERT_TRUE(window.setProperty("status_notice", QString()));
  // The plain write must drop the stored notice as well as the text; a notice left behind would be
  // rendered again by the next switch and overwrite what was written.
  EXPECT_TRUE(window.shown_status_notice().empty());
  ASSERT_TRUE(window.select_language(QStringLiteral("en")).has_value());
  EXPECT_EQ(window.get_status_notice(), QString());

  // By name, as the device layer shows its notices; only notice properties take one.
  EXPECT_TRUE(window.show_named(QStringLiteral("virtual_mic_status_text"),
                                Notice(NoticeKind::cable_ready)));
  // English is still selected from the switch above, so the notice is rendered in English straight
  // away.
  EXPECT_EQ(window.get_virtual_mic_status_text(), QStringLiteral("Ready"));
  EXPECT_FALSE(window.show_named(QStringLiteral("translating"), Notice(NoticeKind::cable_ready)));
}

// Starts from English on purpose: a refusal that quietly fell back to the Chinese default would be
// noticed, which it would not be on a fresh window.
TEST(Interface, UnknownLanguageIsRefusedAndChangesNothing) {
  AppWindow window;
  ASSERT_TRUE(window.select_language(QStringLiteral("en")).has_value());
  EXPECT_FALSE(window.select_language(QStringLiteral("fr")).has_value());
  EXPECT_TRUE(window.get_english_ui());
  EXPECT_EQ(window.get_session_status_text(), QStringLiteral("Ready"));
}

// The interface language is one state, english_ui: the start-up selection of a built-in
// language writes it, and the run-time switch writes it directly. Whichever came last decides
// what the translated defaults and the runtime texts show.
TEST(Interface, SelectingALanguageAndWritingEnglishUiAreOneState) {
  struct Step {
    const char* what;
    const char* selected;  // nullptr: english_ui is written with `written`
    bool written;
    bool english;
  };
  // The steps run in order on one window, and each starts from the state the previous one left.
  // Selections and direct writes alternate so that neither path can keep a state of its own.
  const Step steps[] = {
      {"start-up selects English", "en", false, true},
      {"the switch turns Chinese", nullptr, false, false},
      {"the switch turns English", nullptr, true, true},
      {"Chinese selected", "", false, false},
      {"English selected again", "en", false, true},
  };
  AppWindow window;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Tests the pointer, not the text: an empty string is still a selection, and nullptr alone
    // means a direct write.
    if (step.selected) {
      ASSERT_TRUE(window.select_language(QString::fromUtf8(step.selected)).has_value());
    } else {
      window.set_english_ui(step.written);
    }
    EXPECT_EQ(window.get_english_ui(), step.english);
    // This text is never written in the test, so it still follows the language and shows that
    // translated defaults move with the flag.
    EXPECT_EQ(window.get_session_status_text(),
              step.english ? QStringLiteral("Ready") : QStringLiteral("准备就绪"));
  }
}

// Every scalar property: writing its current value notifies nothing, a new value notifies
// once, and writing that value again notifies nothing more.
TEST(Interface, SameValueWritesNotifyNothing) {
  AppWindow window;
  const auto* meta = window.metaObject();
  int checked = 0;
  // Starting at propertyOffset leaves out what AppWindow inherits, such as QObject's objectName.
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    // Properties that cannot be written or have no notify signal have nothing to check here.
    if (!property.isWritable() || !property.hasNotifySignal()) continue;
    SCOPED_TRACE(property.name());
    QSignalSpy spy(&window, property.notifySignal());
    // Read at the property's own turn, because values written for earlier properties stay in the
    // window and can move defaults that follow them.
    const QVariant current = property.read(&window);
    QVariant other;
    switch (current.metaType().id()) {
      case QMetaType::Bool:
        other = !current.toBool();
        break;
      case QMetaType::Int:
        // Any value that differs will do, since the setter must take it as it is; the other cases
        // likewise flip, add or append to get a value sure to differ.
        other = current.toInt() + 7;
        break;
      case QMetaType::Float:
        other = current.toFloat() + 0.5f;
        break;
      case QMetaType::QString:
        other = current.toString() + QStringLiteral("·x");
        break;
      case QMetaType::QImage: {
        // A small filled image differs from the null image that an image property starts with.
        QImage image(2, 2, QImage::Format_RGB32);
        image.fill(Qt::red);
        other = image;
        break;
      }
      default:
        // A property of a new type must get a case above; until then it fails the test instead of
        // being passed over.
        ADD_FAILURE() << "unexpected type " << current.typeName();
        continue;
    }
    // The current value goes first, while the property is untouched. The spy's count is a running
    // total, so it reads 0, then 1, then still 1.
    ASSERT_TRUE(property.write(&window, current));
    EXPECT_EQ(spy.count(), 0);
    ASSERT_TRUE(property.write(&window, other));
    EXPECT_EQ(spy.count(), 1);
    ASSERT_TRUE(property.write(&window, other));
    EXPECT_EQ(spy.count(), 1);
    ++checked;
  }
  // Guards against a loop that filters out nearly everything and passes without having tested
  // much.
  EXPECT_GT(checked, 200);
}

TEST(Interface, ModelsStayTheSameObjectAndAppendInPlace) {
  AppWindow window;
  ListModel* model = window.caption_rows_model();
  QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
  QSignalSpy reset(model, &QAbstractItemModel::modelReset);
  QVariantMap a{{"text", "你好"}}, b{{"text", "hello"}}, c{{"text", "again"}};

  // Filling an empty model counts as an append too, which is why two insertions are expected after
  // the next write.
  window.set_caption_rows({a});
  window.set_caption_rows({a, b, c});  // the old rows are a prefix: an append
  EXPECT_EQ(model, window.caption_rows_model());
  EXPECT_EQ(reset.count(), 0);
  ASSERT_EQ(inserted.count(), 2);
  // Arguments 1 and 2 of rowsInserted are the first and last new row, both inclusive: going from
  // one row to three inserts rows 1 to 2.
  EXPECT_EQ(inserted.last().at(1).toInt(), 1);
  EXPECT_EQ(inserted.last().at(2).toInt(), 2);

  window.set_caption_rows({a, b, c});  // same rows: nothing
  EXPECT_EQ(inserted.count(), 2);
  EXPECT_EQ(reset.count(), 0);

  // The new list is the old last row, but the old rows are not a prefix of it, and the list has
  // become shorter.
  window.set_caption_rows({c});  // not a continuation: a reset
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(model->count(), 1);
  // The display role hands out the whole row as a map.
  EXPECT_EQ(model->data(model->index(0), Qt::DisplayRole).toMap().value("text"), "again");
  // Role names come from the fields of the rows, so the "text" key can be used as a role by a
  // delegate.
  const auto roles = model->roleNames();
  EXPECT_TRUE(roles.values().contains("text"));
}

TEST(Interface, LaterRowsChangeInPlaceWhileTheFirstStays) {
  AppWindow window;
  ListModel* model = window.caption_rows_model();
  QVariantMap first{{"original", "hello"}, {"translation", "你好"}};
  QVariantMap pending{{"original", "again"}, {"translation", ""}};
  QVariantMap translated{{"original", "again"}, {"translation", "再来"}};
  QVariantMap next{{"original", "bye"}, {"translation", ""}};
  // The spies are attached after this first fill, so the counts below cover later updates alone.
  window.set_caption_rows({first, pending});
  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
  QSignalSpy reset(model, &QAbstractItemModel::modelReset);

  // The translation of the last caption arrives: one row changes, nothing is rebuilt.
  window.set_caption_rows({first, translated});
  EXPECT_EQ(reset.count(), 0);
  ASSERT_EQ(changed.count(), 1);
  // dataChanged carries the top left and bottom right index; both at row 1 means that exactly one
  // row was announced.
  EXPECT_EQ(changed.last().at(0).toModelIndex().row(), 1);
  EXPECT_EQ(changed.last().at(1).toModelIndex().row(), 1);
  EXPECT_EQ(model->get(1).toMap().value("translation"), "再来");

  // An edit and a new caption in one update: the edit, then the insertion.
  window.set_caption_rows({first, pending, next});
  EXPECT_EQ(reset.count(), 0);
  // The counts run on from the previous step: this update adds one change, row 1 going back to
  // pending, and one insertion at row 2.
  EXPECT_EQ(changed.count(), 2);
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(inserted.last().at(1).toInt(), 2);
  EXPECT_EQ(model->count(), 3);

  // A new session's rows share nothing with the old ones: a reset.
  QVariantMap other{{"original", "another meeting"}, {"translation", ""}};
  // The row count stays at three, so it is the changed first row, with no old row to line up with,
  // that makes this a reset.
  window.set_caption_rows({other, other, other});
  EXPECT_EQ(reset.count(), 1);
}

// With a single old row there is no unchanged first row to line up on, yet the edit must still
// happen in place: a reset on each growing caption would rebuild the view while someone is
// speaking.
TEST(Interface, ALoneRowChangesInPlace) {
  AppWindow window;
  ListModel* model = window.caption_rows_model();
  QVariantMap spoken{{"original", "Caption 1."}, {"translation", ""}};
  QVariantMap more{{"original", "Caption 1. Caption 2."}, {"translation", ""}};
  QVariantMap next{{"original", "bye"}, {"translation", ""}};
  window.set_caption_rows({spoken});
  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
  QSignalSpy reset(model, &QAbstractItemModel::modelReset);

  // The only caption grows while it is spoken, then a second one follows.
  window.set_caption_rows({more});
  window.set_caption_rows({spoken, next});
  EXPECT_EQ(reset.count(), 0);
  // One change per update, both at row 0; the second update also appends "bye" behind it.
  ASSERT_EQ(changed.count(), 2);
  EXPECT_EQ(changed.last().at(0).toModelIndex().row(), 0);
  EXPECT_EQ(changed.last().at(1).toModelIndex().row(), 0);
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(model->get(0).toMap().value("original"), "Caption 1.");
  EXPECT_EQ(model->get(1).toMap().value("original"), "bye");
}

namespace {

// The rows "r<from>" to "r<to - 1>", the last one with `last_text` when given.
QVariantList numbered_rows(int from, int to, const QString& last_text = {}) {
  // The range is half open: from 0 to 5 gives r0 to r4, and an empty range gives an empty list.
  // Equal numbers produce equal rows, which is how two lists overlap.
  QVariantList rows;
  for (int i = from; i < to; ++i) {
    const QString text = i == to - 1 && !last_text.isEmpty() ? last_text : QString("r%1").arg(i);
    rows.push_back(QVariantMap{{"original", text}, {"translation", ""}});
  }
  return rows;
}

}  // namespace

TEST(Interface, AWindowOfTheNewestRowsMovesOnWithoutAReset) {
  struct Case {
    const char* what;
    QVariantList before;
    QVariantList after;
    int removed;   // first rows removed, -1: a reset
    int changed;   // the row edited in place, -1: none
    int inserted;  // rows appended
  };
  // In the second case r0 to r199 becomes r3 to r202 with r199 edited: three rows leave the front,
  // the edited row moves from 199 to 196, and three rows are appended. The fourth case overlaps in
  // r3 and r4 but adds nothing behind them, and is expected to reset.
  const Case cases[] = {
      {"a full window moves by one row", numbered_rows(0, 200), numbered_rows(1, 201), 1, -1, 1},
      {"by three, the row that was last edited",
       numbered_rows(0, 200),
       [] {
         auto rows = numbered_rows(3, 200, "r199 and more");
         rows += numbered_rows(200, 203);
         return rows;
       }(),
       3,
       196,
       3},
      {"by one and growing", numbered_rows(0, 5), numbered_rows(1, 8), 1, -1, 3},
      {"a shorter list that starts later", numbered_rows(0, 5), numbered_rows(3, 5), -1, -1, 0},
      {"no old row in front", numbered_rows(0, 5), numbered_rows(10, 20), -1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppWindow window;
    ListModel* model = window.caption_rows_model();
    window.set_caption_rows(c.before);
    // Tracks the last old row but one, because the very last may be edited in place and could not
    // be compared with its old content at the end. It needs at least two old rows.
    const QPersistentModelIndex last_kept = model->index(static_cast<int>(c.before.size() - 2));
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);

    window.set_caption_rows(c.after);
    EXPECT_EQ(model->rows(), c.after);
    // After a reset the numbers for removed, changed and inserted rows have no meaning, so the
    // case ends here.
    if (c.removed < 0) {
      EXPECT_EQ(reset.count(), 1);
      continue;
    }
    EXPECT_EQ(reset.count(), 0);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.last().at(1).toInt(), 0);
    // Rows leave in one block from the front: three removed rows are announced as 0 to 2.
    EXPECT_EQ(removed.last().at(2).toInt(), c.removed - 1);
    ASSERT_EQ(changed.count(), c.changed < 0 ? 0 : 1);
    if (c.changed >= 0) {
      EXPECT_EQ(changed.last().at(0).toModelIndex().row(), c.changed);
      EXPECT_EQ(changed.last().at(1).toModelIndex().row(), c.changed);
    }
    ASSERT_EQ(inserted.count(), 1);
    // Appended rows take up the end of the new list: with 7 rows, 3 of them new, the insertion
    // covers rows 4 to 6.
    EXPECT_EQ(inserted.last().at(1).toInt(), c.after.size() - c.inserted);
    EXPECT_EQ(inserted.last().at(2).toInt(), c.after.size() - 1);
    // A row that stayed is the same model row, moved up: a view keeps its delegate.
    ASSERT_TRUE(last_kept.isValid());
    // The persistent index must move up by the number of rows removed: in the second case from 198
    // to 195, just before the edited row at 196.
    EXPECT_EQ(last_kept.row(), c.before.size() - 2 - c.removed);
    EXPECT_EQ(model->data(last_kept, Qt::DisplayRole), c.before.at(c.before.size() - 2));
  }
}

namespace {

// Session rows "id" with a title; a title of "" is the id itself.
QVariantList keyed_rows(std::initializer_list<std::pair<const char*, const char*>> rows) {
  QVariantList out;
  for (const auto& [id, title] : rows) {
    // Looks at the first character of the title, so an empty title is replaced by the id and rows
    // without a given title still differ from each other.
    out.push_back(QVariantMap{{"id", id}, {"title", *title ? title : id}});
  }
  return out;
}

}  // namespace

// Every row whose key stays keeps its model row, whatever changes around it, whether the rows
// carry their keys or the keys come beside plain rows; only a change of order (or keys that
// repeat) is stored as a plain replacement, here a reset.
TEST(Interface, RowsNamedByAKeyStayTheSameModelRows) {
  struct Case {
    const char* what;
    QVariantList before;
    QVariantList after;
    bool reset;
  };
  // In "some go, some come", a and c keep their relative order, so b and d are removed and x, y
  // and z inserted around them. In "the order changes", c now stands before a, which removals and
  // insertions alone cannot reach without giving up a kept row.
  const Case cases[] = {
      {"a row comes in on top",
       keyed_rows({{"b", ""}, {"c", ""}}),
       keyed_rows({{"a", ""}, {"b", ""}, {"c", ""}}),
       false},
      {"the top row changes",
       keyed_rows({{"a", ""}, {"b", ""}, {"c", ""}}),
       keyed_rows({{"a", "Good morning"}, {"b", ""}, {"c", ""}}),
       false},
      {"one comes in on top and the next changes",
       keyed_rows({{"b", ""}, {"c", ""}}),
       keyed_rows({{"a", ""}, {"b", "moved"}, {"c", ""}}),
       false},
      {"rows in the middle go",
       keyed_rows({{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}}),
       keyed_rows({{"a", ""}, {"d", ""}}),
       false},
      {"some go, some come",
       keyed_rows({{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}}),
       keyed_rows({{"x", ""}, {"a", ""}, {"y", ""}, {"z", ""}, {"c", ""}}),
       false},
      {"the order changes",
       keyed_rows({{"a", ""}, {"b", ""}, {"c", ""}}),
       keyed_rows({{"x", ""}, {"c", ""}, {"a", ""}}),
       true},
      {"a key repeats",
       keyed_rows({{"a", ""}, {"b", ""}}),
       keyed_rows({{"x", ""}, {"a", ""}, {"a", "again"}}),
       true},
  };
  // Records that carry their key, or plain rows (the titles) named by keys given beside them.
  const auto plain = [](const QVariantList& rows) {
    std::pair<QVariantList, QStringList> out;
    for (const auto& row : rows) {
      out.first.push_back(row.toMap().value("title"));
      out.second.push_back(row.toMap().value("id").toString());
    }
    return out;
  };
  // Runs the whole table twice, so both ways of naming rows are held to the same results.
  for (const bool keys_beside : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (keys_beside ? ", keys beside the rows" : ""));
      AppWindow window;
      ListModel* model = window.history_rows_model();
      const auto [before_rows, before_keys] = plain(c.before);
      const auto [after_rows, after_keys] = plain(c.after);
      if (keys_beside) {
        // The old keys have to be given with the old rows here, since plain titles do not carry
        // them and the next update matches against them.
        model->replace_with_keys(before_rows, before_keys);
      } else {
        model->replace(c.before);
      }
      // Remembers each old row by key together with a persistent index, taken before the update so
      // that Qt moves or invalidates it along with the model's own signals.
      std::vector<std::pair<QString, QPersistentModelIndex>> kept;
      for (int row = 0; row < model->count(); ++row)
        kept.emplace_back(before_keys.at(row), model->index(row));
      QSignalSpy reset(model, &QAbstractItemModel::modelReset);

      const QVariantList& expected = keys_beside ? after_rows : c.after;
      // The return value tells whether anything changed, not whether the rows were kept: it is
      // true for the reset cases as well.
      EXPECT_TRUE(keys_beside ? model->replace_with_keys(after_rows, after_keys)
                              : model->replace_by_key(c.after, QStringLiteral("id")));
      EXPECT_EQ(model->rows(), expected);
      EXPECT_EQ(reset.count(), c.reset ? 1 : 0);
      // A model reset invalidates all persistent indexes, so there is nothing left to follow.
      if (c.reset) continue;
      for (const auto& [id, index] : kept) {
        SCOPED_TRACE(id.toStdString());
        const auto now = after_keys.indexOf(id);
        if (now < 0) {
          // A key that is gone must have had its row really removed; an index still valid would
          // mean that the row was reused for another key.
          EXPECT_FALSE(index.isValid());
          continue;
        }
        EXPECT_TRUE(index.isValid());
        // Compares with the row at its new place, so a kept row that was also edited, such as
        // "moved", must show its new content through the old index.
        EXPECT_EQ(model->data(index, Qt::DisplayRole),
                  index.isValid() ? expected.at(now) : QVariant());
      }
    }
  }
  AppWindow window;
  window.history_rows_model()->replace(keyed_rows({{"a", ""}}));
  // Identical rows under the same key are no change, which the call reports as false.
  EXPECT_FALSE(window.history_rows_model()->replace_by_key(keyed_rows({{"a", ""}}), "id"));
}

// Roles declared up front let a view bind to them while the model is empty; the row written below
// fills in just two of the fields.
TEST(Interface, DeclaredRowFieldsAreRolesBeforeAnyRowArrives) {
  AppWindow window;
  const auto roles = window.history_rows_model()->roleNames().values();
  for (const char* field : {"date_label", "id", "meta", "title", "starts_day"})
    EXPECT_TRUE(roles.contains(field)) << field;
  window.set_history_rows({QVariantMap{{"id", "s1"}, {"title", "周会"}}});
  auto* model = window.history_rows_model();
  // The number of a role is looked up by its name, since the test does not depend on how numbers
  // are assigned.
  const int title_role = model->roleNames().key("title");
  EXPECT_EQ(model->data(model->index(0), title_role).toString(), QStringLiteral("周会"));
}

TEST(Interface, ImagePropertyIsServedUnderANewAddressPerImage) {
  AppWindow window;
  // Without an image there is no address, so nothing is requested.
  EXPECT_TRUE(window.wechat_qr_image_source().isEmpty());
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(Qt::blue);
  window.set_wechat_qr_image(image);
  const QString first = window.wechat_qr_image_source();
  EXPECT_TRUE(first.startsWith(QStringLiteral("image://velsor/wechat_qr_image/")));
  EXPECT_EQ(window.image_by_name(QStringLiteral("wechat_qr_image")), image);
  // QImage shares its data until it is written to, so this fill detaches the local copy and the
  // window sees a really different image on the next write.
  image.fill(Qt::green);
  window.set_wechat_qr_image(image);
  // QML caches images by address; under an unchanged one the old picture could stay on screen.
  EXPECT_NE(window.wechat_qr_image_source(), first);
}

// Every enum of the registry reaches QML under its own name, each value as the number the
// registry gives it, so that QML comparisons by name match the int the application writes.
TEST(WindowInterface, RegistryEnumsReadInQmlAsTheirNumbers) {
  // Declared before the engine and therefore destroyed after it, so the window outlives whatever
  // in the engine refers to it.
  AppWindow window;
  QQmlEngine engine;
  // Has to run before any component is loaded, since the snippets below import Velsor.Native.
  velsor::ui::prepare_engine(engine, window);
  const auto enums = registry()["enums"].toArray();
  // An empty list would let the loops below pass without a single check.
  ASSERT_FALSE(enums.isEmpty());
  for (const auto& entry : enums) {
    const auto e = entry.toObject();
    // Each value is a pair of name and number; the name is joined to the enum's own, as in
    // "Enum.value", just as QML code writes it.
    for (const auto& pair : e["values"].toArray()) {
      const auto name = e["name"].toString() + "." + pair.toArray().at(0).toString();
      QQmlComponent component(&engine);
      component.setData(
          ("import QtQml\nimport Velsor.Native\nQtObject { property int v: " + name + " }")
              .toUtf8(),
          QUrl());
      // create() hands the object over to the caller, and gives nullptr when the snippet does not
      // compile; the component's error text then says why.
      std::unique_ptr<QObject> object(component.create());
      ASSERT_TRUE(object) << name.toStdString() << component.errorString().toStdString();
      EXPECT_EQ(object->property("v").toInt(), pair.toArray().at(1).toInt()) << name.toStdString();
    }
  }
}
