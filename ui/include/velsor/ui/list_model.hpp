#pragma once
// A list property of the window: one model object for the window's whole life, whose rows
// are replaced in place. Views bound to it keep their delegates and scroll position when new
// rows are appended or later rows change, because a new row list that starts like the old one
// becomes an edit of the changed rows and an insertion of the new ones; and when a window of
// the newest rows moves on, because its first rows are removed before that.
// UI thread only.

#include <QAbstractListModel>
#include <QStringList>
#include <QVariantList>

namespace velsor::ui {

class ListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY count_changed)
  // Grows with every change of the rows, so that a binding that reads rows through `get`
  // can depend on it and follow changes that keep the count.
  Q_PROPERTY(int revision READ revision NOTIFY revision_changed)

 public:
  explicit ListModel(QObject* parent = nullptr);
  // A list whose rows are records with these fields: each field is a role from the start, so
  // views created before the first rows arrive see them too.
  ListModel(QList<QByteArray> fields, QObject* parent);

  // Stores `rows`; returns whether anything changed. Equal rows change nothing and notify
  // nothing; a list at least as long that keeps the old first row (or all old rows), or that
  // follows a single row, becomes an edit of the rows that differ plus an append of the rest; a
  // list at least as long that starts with a later old row first removes the old rows before
  // it; anything else a reset.
  bool replace(const QVariantList& rows);
  // Stores `rows`, records that each name themselves by a unique `key` field: a row whose key
  // the list holds stays the same model row (edited in place when it differs), rows of new keys
  // are inserted where they stand and rows of keys gone are removed, so a view keeps the
  // delegate (and the keyboard) of every row that stays, wherever the change happens. Rows
  // that come in another order, or whose keys repeat, are stored as `replace` stores them.
  // Whether anything changed.
  bool replace_by_key(const QVariantList& rows, const QString& key);
  // The same for rows that are plain values, named by `keys` (one for each row, in order): the
  // list remembers them for the next call. Rows stored otherwise, or keys that repeat or do not
  // match the rows one for one, make the change one `replace` makes.
  bool replace_with_keys(const QVariantList& rows, const QStringList& keys);
  // The same change as `replace` with a list the caller already compared with this one: its
  // first `dropped` rows leave from the top, the `kept` rows after them stay as they are, and the
  // rows after those become `tail`, edits of the old rows it overlaps and an append of the rest.
  // Only the rows of `tail` are converted and compared, so a long list that moves on by a row
  // costs a row, not the list. Requires dropped + kept <= count(). Whether anything changed.
  bool move_on(qsizetype dropped, qsizetype kept, const QVariantList& tail);
  // Stores `value` as row `row` (which exists) in place, whichever row it is: its delegate
  // stays. Whether it changed.
  bool set(int row, const QVariant& value);
  const QVariantList& rows() const { return rows_; }

  int count() const { return static_cast<int>(rows_.size()); }
  int revision() const { return revision_; }
  Q_INVOKABLE QVariant get(int row) const;
  // The key that names row `row` after a keyed change, also while the rows change (a handler of
  // a row that comes or is about to go may ask); "" for a row no key names.
  Q_INVOKABLE QString key_at(int row) const;
  // The row the key names now; -1 when none does.
  Q_INVOKABLE int row_of_key(const QString& key) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Row roles: `display` and `value` hold the whole row; a row that is a map also exposes
  // each of its keys as a role of the same name: the declared fields, or else the keys of the
  // first map row stored.
  enum Role { ValueRole = Qt::UserRole + 1, FirstFieldRole = Qt::UserRole + 16 };

 Q_SIGNALS:
  void count_changed();
  void revision_changed();

 private:
  void learn_fields(const QVariantList& rows);
  // Turns the rows, named by `old_keys`, into `rows`, named by `new_keys` (both unique): rows
  // of kept keys stay, the others leave or come where they stand. False, changing nothing,
  // when the kept keys come in another order or none is kept.
  bool edit_by_keys(const QVariantList& rows, const QStringList& old_keys,
                    const QStringList& new_keys);
  // How many first rows leave when `rows` is this list moved on; 0 when it is not.
  qsizetype moved_by(const QVariantList& rows) const;

  QVariantList rows_;
  // The keys of rows_, one for each row, as the last keyed change named them (kept row for row
  // while it changes them); empty after any other change.
  QStringList keys_;
  int revision_ = 0;
  QList<QByteArray> fields_;
};

}  // namespace velsor::ui
