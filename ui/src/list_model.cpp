#include "velsor/ui/list_model.hpp"

#include <QSet>
#include <QStringList>
#include <algorithm>
#include <utility>

namespace velsor::ui {

ListModel::ListModel(QObject* parent) : QAbstractListModel(parent) {}

ListModel::ListModel(QList<QByteArray> fields, QObject* parent)
    : QAbstractListModel(parent), fields_(std::move(fields)) {}

bool ListModel::replace(const QVariantList& rows) {
  keys_.clear();
  const auto old_count = rows_.size();
  // One pass over the rows finds both equality and where the lists part.
  auto same = static_cast<qsizetype>(
      std::mismatch(rows_.begin(), rows_.end(), rows.begin(), rows.end()).first - rows_.begin());
  if (same == old_count && rows.size() == old_count) return false;
  learn_fields(rows);
  // A window over a longer list that moved on (the newest rows of a long meeting): the new rows
  // begin with a later old row and are no fewer. Its first rows leave from the top, so that the
  // rows that stay keep their delegates, as they do when rows are appended.
  const qsizetype dropped = same == 0 ? moved_by(rows) : 0;
  if (dropped > 0) {
    beginRemoveRows({}, 0, static_cast<int>(dropped - 1));
    rows_.remove(0, dropped);
    endRemoveRows();
    same = static_cast<qsizetype>(
        std::mismatch(rows_.begin(), rows_.end(), rows.begin(), rows.end()).first - rows_.begin());
  }
  const auto kept = rows_.size();
  // The old rows go on: the first ones unchanged (or all of them), later ones edited in place
  // (a caption whose translation arrived) and new ones appended.
  // A lone row that changes (the first caption while it is still spoken) is an edit too: a view
  // of one row has no position to lose, and a reset would rebuild its delegate on every caption.
  const bool continues = rows.size() >= kept && (same == kept || same > 0 || kept == 1);
  if (continues) {
    if (same < kept) {
      for (auto i = same; i < kept; ++i) rows_[i] = rows.at(i);
      Q_EMIT dataChanged(index(static_cast<int>(same)), index(static_cast<int>(kept - 1)));
    }
    if (rows.size() > kept) {
      beginInsertRows({}, static_cast<int>(kept), static_cast<int>(rows.size() - 1));
      rows_ = rows;
      endInsertRows();
    }
  } else {
    beginResetModel();
    rows_ = rows;
    endResetModel();
  }
  if (rows_.size() != old_count) Q_EMIT count_changed();
  ++revision_;
  Q_EMIT revision_changed();
  return true;
}

namespace {

QString key_of(const QVariant& row, const QString& key) {
  return row.toMap().value(key).toString();
}

// The keys of `rows` in order; empty when one repeats.
QStringList unique_keys(const QVariantList& rows, const QString& key, QSet<QString>& seen) {
  QStringList keys;
  keys.reserve(rows.size());
  for (const auto& row : rows) {
    QString k = key_of(row, key);
    if (seen.contains(k)) return {};
    seen.insert(k);
    keys.push_back(std::move(k));
  }
  return keys;
}

}  // namespace

bool ListModel::replace_by_key(const QVariantList& rows, const QString& key) {
  keys_.clear();
  if (rows_ == rows) return false;
  QSet<QString> old_set;
  QSet<QString> new_set;
  const QStringList old_keys = unique_keys(rows_, key, old_set);
  const QStringList new_keys = unique_keys(rows, key, new_set);
  const bool keyed = old_keys.size() == rows_.size() && new_keys.size() == rows.size();
  if (!keyed || !edit_by_keys(rows, old_keys, new_keys)) return replace(rows);
  return true;
}

bool ListModel::replace_with_keys(const QVariantList& rows, const QStringList& keys) {
  const QStringList old_keys = keys_;
  if (rows_ == rows) {
    keys_ = keys.size() == rows.size() ? keys : QStringList{};
    return false;
  }
  const bool keyed = old_keys.size() == rows_.size() && keys.size() == rows.size() &&
                     QSet<QString>(old_keys.begin(), old_keys.end()).size() == old_keys.size() &&
                     QSet<QString>(keys.begin(), keys.end()).size() == keys.size();
  if (!keyed || !edit_by_keys(rows, old_keys, keys)) {
    replace(rows);
  }
  keys_ = keys.size() == rows.size() ? keys : QStringList{};
  return true;
}

bool ListModel::edit_by_keys(const QVariantList& rows, const QStringList& old_keys,
                             const QStringList& new_keys) {
  const QSet<QString> old_set(old_keys.begin(), old_keys.end());
  const QSet<QString> new_set(new_keys.begin(), new_keys.end());
  QStringList old_kept;
  QStringList new_kept;
  for (const auto& k : old_keys)
    if (new_set.contains(k)) old_kept.push_back(k);
  for (const auto& k : new_keys)
    if (old_set.contains(k)) new_kept.push_back(k);
  if (old_kept != new_kept || old_kept.isEmpty()) return false;
  learn_fields(rows);
  const auto old_count = rows_.size();
  // The keys of the rows stored, kept beside them row for row as they change, so that a view
  // told of a row that comes or goes can ask which entry it is.
  keys_ = old_keys;
  QStringList& current = keys_;
  // The rows of keys gone leave, each run of them at once, from the end.
  for (qsizetype end = rows_.size(); end > 0;) {
    if (new_set.contains(current.at(end - 1))) {
      --end;
      continue;
    }
    qsizetype begin = end - 1;
    while (begin > 0 && !new_set.contains(current.at(begin - 1))) --begin;
    beginRemoveRows({}, static_cast<int>(begin), static_cast<int>(end - 1));
    rows_.remove(begin, end - begin);
    current.remove(begin, end - begin);
    endRemoveRows();
    end = begin;
  }
  // Invariant from here: rows_ holds the kept rows in the new list's order; every new row that
  // is not the next kept one is a new key, inserted with the new keys that follow it.
  for (qsizetype j = 0; j < rows.size();) {
    if (j < rows_.size() && current.at(j) == new_keys.at(j)) {
      if (rows_.at(j) != rows.at(j)) {
        rows_[j] = rows.at(j);
        Q_EMIT dataChanged(index(static_cast<int>(j)), index(static_cast<int>(j)));
      }
      ++j;
      continue;
    }
    qsizetype end = j + 1;
    while (end < rows.size() && !old_set.contains(new_keys.at(end))) ++end;
    beginInsertRows({}, static_cast<int>(j), static_cast<int>(end - 1));
    for (qsizetype i = j; i < end; ++i) {
      rows_.insert(i, rows.at(i));
      current.insert(i, new_keys.at(i));
    }
    endInsertRows();
    j = end;
  }
  if (rows_.size() != old_count) Q_EMIT count_changed();
  ++revision_;
  Q_EMIT revision_changed();
  return true;
}

bool ListModel::move_on(qsizetype dropped, qsizetype kept, const QVariantList& tail) {
  Q_ASSERT(dropped >= 0 && kept >= 0 && dropped + kept <= rows_.size());
  keys_.clear();
  const auto old_count = rows_.size();
  learn_fields(tail);
  if (dropped > 0) {
    beginRemoveRows({}, 0, static_cast<int>(dropped - 1));
    rows_.remove(0, dropped);
    endRemoveRows();
  }
  // Invariant from here: rows_ holds the kept rows first, then the old rows `tail` replaces.
  const qsizetype overlap = std::min(rows_.size() - kept, tail.size());
  qsizetype first_edit = -1;
  qsizetype last_edit = -1;
  for (qsizetype i = 0; i < overlap; ++i) {
    if (rows_.at(kept + i) == tail.at(i)) continue;
    rows_[kept + i] = tail.at(i);
    if (first_edit < 0) first_edit = kept + i;
    last_edit = kept + i;
  }
  if (first_edit >= 0) {
    Q_EMIT dataChanged(index(static_cast<int>(first_edit)), index(static_cast<int>(last_edit)));
  }
  const qsizetype stale = rows_.size() - kept - overlap;
  if (stale > 0) {
    const auto from = static_cast<int>(kept + overlap);
    beginRemoveRows({}, from, from + static_cast<int>(stale) - 1);
    rows_.remove(kept + overlap, stale);
    endRemoveRows();
  }
  if (tail.size() > overlap) {
    beginInsertRows({},
                    static_cast<int>(rows_.size()),
                    static_cast<int>(rows_.size() + tail.size() - overlap - 1));
    rows_.append(tail.mid(overlap));
    endInsertRows();
  }
  const bool changed = dropped > 0 || first_edit >= 0 || stale > 0 || tail.size() > overlap;
  if (!changed) return false;
  if (rows_.size() != old_count) Q_EMIT count_changed();
  ++revision_;
  Q_EMIT revision_changed();
  return true;
}

qsizetype ListModel::moved_by(const QVariantList& rows) const {
  const auto old_count = rows_.size();
  if (rows.isEmpty() || rows.size() < old_count) return 0;
  // The first old row the new list starts with: a window that moved by one row finds it at
  // once. Every row before it leaves; the rest of the update is an edit and an append, which
  // leaves the same rows whichever equal row is found.
  for (qsizetype k = 1; k < old_count; ++k) {
    if (rows_.at(k) == rows.front()) return k;
  }
  return 0;
}

bool ListModel::set(int row, const QVariant& value) {
  if (row < 0 || row >= count() || rows_.at(row) == value) return false;
  rows_[row] = value;
  Q_EMIT dataChanged(index(row), index(row));
  ++revision_;
  Q_EMIT revision_changed();
  return true;
}

QVariant ListModel::get(int row) const {
  if (row < 0 || row >= count()) return {};
  return rows_.at(row);
}

QString ListModel::key_at(int row) const {
  if (row < 0 || row >= keys_.size()) return {};
  return keys_.at(row);
}

int ListModel::row_of_key(const QString& key) const {
  if (key.isEmpty()) return -1;
  return static_cast<int>(keys_.indexOf(key));
}

int ListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count()) return {};
  const QVariant& row = rows_.at(index.row());
  if (role == Qt::DisplayRole || role == ValueRole) return row;
  const int field = role - FirstFieldRole;
  if (field >= 0 && field < fields_.size() && row.typeId() == QMetaType::QVariantMap)
    return row.toMap().value(QString::fromUtf8(fields_.at(field)));
  return {};
}

QHash<int, QByteArray> ListModel::roleNames() const {
  QHash<int, QByteArray> names{{Qt::DisplayRole, "display"}, {ValueRole, "value"}};
  for (int i = 0; i < fields_.size(); ++i) names.insert(FirstFieldRole + i, fields_.at(i));
  return names;
}

// Views read the role names once, so the fields are fixed by the first map row ever stored.
void ListModel::learn_fields(const QVariantList& rows) {
  if (!fields_.isEmpty()) return;
  for (const auto& row : rows) {
    if (row.typeId() != QMetaType::QVariantMap) continue;
    for (const auto& key : row.toMap().keys()) fields_.append(key.toUtf8());
    return;
  }
}

}  // namespace velsor::ui
