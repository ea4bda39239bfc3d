#pragma once
// Long lists whose rows a delegate draws (search results, the Re-View lists): a list model
// over a vector of plain rows, a list view set up alike for all of them, and one elided
// line of text.

#include <QAbstractListModel>
#include <QColor>
#include <QFont>
#include <QRect>
#include <functional>
#include <vector>

class QListView;
class QPainter;

namespace corvane {

template <typename Row> class RowListModel : public QAbstractListModel {
public:
    using DataFn = std::function<QVariant(const Row &row, int role)>;
    RowListModel(DataFn data, QObject *parent) : QAbstractListModel(parent), data_(std::move(data))
    {
    }
    void set_rows(std::vector<Row> rows)
    {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    const std::vector<Row> &rows() const { return rows_; }
    const Row *row(int i) const
    {
        return i >= 0 && i < int(rows_.size()) ? &rows_[size_t(i)] : nullptr;
    }
    // The row's look changed (a check mark, say).
    void changed(int i) { Q_EMIT dataChanged(index(i), index(i)); }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(rows_.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        const Row *r = row(index.row());
        return r ? data_(*r, role) : QVariant();
    }

private:
    DataFn data_;
    std::vector<Row> rows_;
};

// Flat on `background`, no selection, hover tracked, scrolled by pixels so a touchpad's
// small wheel steps move it as smoothly as a mouse wheel's.
void prepare_row_list(QListView *list, const QString &background);

// A list of paths with no horizontal scroll bar (it covered the last row): a path too wide
// is cut in the middle, and its row's tooltip gives it whole.
void keep_rows_whole(QListView *list);

// `text` in `area`, cut with an ellipsis at the right when it does not fit.
void draw_row_text(QPainter *p, const QRect &area, const QString &text, const QFont &font,
                   const QColor &colour);

} // namespace corvane
