/*
 * Shows search rows in a themed top-level window owned by the panel. show_rows sets the heading,
 * shows or hides the note, and hands the rows to a RowListModel whose roles come from result_data.
 * ResultDelegate sizes and paints each row as a name line, a muted folder line that wraps only
 * when it is too wide, and a separator. A left click opens a row's path, and a right click builds
 * a menu of open, reveal and two pin actions. The pin actions call on_pin, which the owner sets,
 * and do nothing while it is empty.
 */
#include "index/ui/search_results.h"

#include "core/locations.h"
#include "core/open_async.h"
#include "core/ui/open_feedback.h"
#include "core/ui/theme_ui.h"
#include "index/search_bar_logic.h"
#include "platform/paths.h"

#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace corvane {

namespace {

// This is the widest text a row's lines use, whatever the list's width; the note label is capped
// 16 px wider.
constexpr int kWrapWidth = 520;
// This is the left and right inset of the row text and of the separator.
constexpr int kSidePad = 6;
const QColor kMuted(0x88, 0x88, 0x88);

// These are custom roles above Qt::UserRole: FolderRole holds the parent folder and PathRole the
// full path.
enum Role { FolderRole = Qt::UserRole + 1, PathRole };

QVariant result_data(const SearchRow &r, int role)
{
    switch (role) {
    case Qt::DisplayRole:
        // The row's name is used when the path has no last component to show.
        return last_component(r.path).isEmpty() ? r.name : last_component(r.path);
    case FolderRole:
        return parent_path(r.path);
    case PathRole:
    // The tooltip shows the full path, the same value that PathRole gives to open, reveal and pin.
    case Qt::ToolTipRole:
        return r.path;
    default:
        return {};
    }
}

// Name (9 pt), the folder below it (7 pt, muted, wrapped), a 1 px separator under both.
class ResultDelegate : public QStyledItemDelegate {
public:
    ResultDelegate(const ThemePalette &pal, QObject *parent)
        : QStyledItemDelegate(parent), pal_(pal), name_font_(ui_font(9)), folder_font_(ui_font(7))
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const int width = text_width(option);
        const int folder = folder_height(index.data(FolderRole).toString(), width);
        // The height is a 1 px top margin, the name line, the folder block, a 2 px gap, the
        // separator and 1 px below it: with a 15 px name line and an 11 px folder line, 1 + 15 +
        // 11 + 2 + 1 + 1 = 31.
        return {option.rect.width(), 1 + QFontMetrics(name_font_).height() + folder + 2 + 1 + 1};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // save and restore keep this row's font, pen and fill changes from carrying over into the
        // next row's painting.
        p->save();
        const QRect r = option.rect;
        const bool hot = option.state & QStyle::State_MouseOver;
        p->fillRect(r, QColor(hot ? pal_.btn_hover : pal_.bg));
        const int width = text_width(option);
        const QFontMetrics nm(name_font_);
        QRect line(r.left() + kSidePad, r.top() + 1, width, nm.height());
        p->setFont(name_font_);
        p->setPen(QColor(pal_.fg));
        p->drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                    nm.elidedText(index.data().toString(), Qt::ElideMiddle, width));
        p->setFont(folder_font_);
        p->setPen(kMuted);
        // This rect ends 4 px above the row's bottom, which gives exactly the folder height that
        // sizeHint reserved.
        const QRect folder(line.left(), line.bottom() + 1, width, r.bottom() - line.bottom() - 4);
        const QString text = index.data(FolderRole).toString();
        // A folder that fits is drawn on one line without wrapping; only a wider one gets the
        // wrapping flags.
        p->drawText(folder, fits(text, width) ? Qt::AlignLeft | Qt::AlignTop : flags(), text);
        p->fillRect(QRect(r.left() + kSidePad, r.bottom() - 1, r.width() - 2 * kSidePad, 1),
                    QColor(pal_.sep));
        p->restore();
    }

private:
    // TextWrapAnywhere can break inside a word, since a path may have no spaces to break at.
    static int flags() { return Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere; }
    // Most folders fit on one line; measuring a wrapped layout for each of them would be
    // most of the time it takes to show the results.
    bool fits(const QString &text, int width) const
    {
        return QFontMetrics(folder_font_).horizontalAdvance(text) <= width;
    }
    int folder_height(const QString &text, int width) const
    {
        const QFontMetrics fm(folder_font_);
        if (fits(text, width))
            return fm.height();
        // A height of 10000 px serves as an open-ended box, so the returned height covers the
        // whole wrapped text.
        return fm.boundingRect(QRect(0, 0, width, 10000), flags(), text).height();
    }
    static int text_width(const QStyleOptionViewItem &option)
    {
        // This is the row width minus both pads, kept within 40 to 520 px: a 560 px row gives 520,
        // and a 30 px row gives 40.
        return std::max(40, std::min(kWrapWidth, option.rect.width() - 2 * kSidePad));
    }
    ThemePalette pal_;
    QFont name_font_;
    QFont folder_font_;
};

} // namespace

SearchResultsWindow::SearchResultsWindow(const ThemePalette &pal, QWidget *parent)
    : QWidget(parent, Qt::Window), pal_(pal)
{
    setObjectName(QStringLiteral("search-results"));
    setWindowTitle(QStringLiteral("Corvane Search"));
    setAttribute(Qt::WA_DeleteOnClose);
    apply_theme(this, pal);
    // The icon is set only when its file exists.
    if (QFileInfo::exists(ICON_PATH()))
        setWindowIcon(QIcon(ICON_PATH()));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    heading_ = new QLabel(this);
    heading_->setFont(ui_font(9, true));
    heading_->setStyleSheet(colours(pal.green, pal.bg) +
                            QStringLiteral("padding: 8px 8px 4px 8px;"));
    heading_->setTextFormat(Qt::PlainText);
    layout->addWidget(heading_);
    note_ = new QLabel(this);
    note_->setFont(ui_font(8));
    note_->setWordWrap(true);
    note_->setMaximumWidth(kWrapWidth + 16);
    note_->setTextFormat(Qt::PlainText);
    note_->setStyleSheet(colours(QStringLiteral("#888888"), pal.bg) +
                         QStringLiteral("padding: 0 8px;"));
    note_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(note_);

    list_ = new QListView(this);
    model_ = new RowListModel<SearchRow>(&result_data, list_);
    list_->setModel(model_);
    list_->setItemDelegate(new ResultDelegate(pal, list_));
    prepare_row_list(list_, pal.bg);
    list_->viewport()->setCursor(Qt::PointingHandCursor);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QListView::clicked, this, [this](const QModelIndex &i) { open_row(i.row()); });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex i = list_->indexAt(pos);
        // Right-clicking empty space below the rows shows no menu.
        if (!i.isValid())
            return;
        QMenu *menu = row_menu(i.row());
        // Each menu is deleted when it closes, so menus from repeated right clicks do not pile up.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(pos));
    });
    layout->addWidget(list_, 1);
}

void SearchResultsWindow::show_rows(const QString &label,
                                    const std::optional<std::vector<SearchRow>> &rows)
{
    if (!rows) {
        // A failed search clears the list and hides the note, so no rows from an earlier search
        // remain on screen.
        heading_->setText(QString::fromUtf8(SEARCH_FAILED));
        note_->clear();
        note_->hide();
        model_->set_rows({});
        return;
    }
    heading_->setText(results_heading(qsizetype(rows->size()), label));
    // An empty but successful result still gets the heading from results_heading with a count of
    // 0, plus the no-matches note.
    if (rows->empty()) {
        note_->setText(QString::fromUtf8(SEARCH_NO_MATCHES));
        note_->show();
    } else {
        note_->clear();
        note_->hide();
    }
    model_->set_rows(*rows);
    // Each new result set starts at its top instead of keeping the old scroll position.
    list_->scrollToTop();
}

QString SearchResultsWindow::heading() const { return heading_->text(); }
QString SearchResultsWindow::note() const
{
    // isVisibleTo(this) judges visibility relative to the window, so a shown note still reads as
    // shown while the window itself is hidden.
    return note_->isVisibleTo(this) ? note_->text() : QString();
}
int SearchResultsWindow::row_count() const { return model_->rowCount(); }

QString SearchResultsWindow::row_path(int row) const
{
    return model_->data(model_->index(row), PathRole).toString();
}

void SearchResultsWindow::open_row(int row)
{
    const QString path = row_path(row);
    // An empty path opens nothing.
    if (path.isEmpty())
        return;
    // The outcome callback may come after the window has closed; the QPointer then reads null.
    QPointer<SearchResultsWindow> guard(this);
    open_async(path, this, QStringLiteral("search open"), [guard](const OpenOutcome &outcome) {
        offer_show_in_folder(guard, outcome, QStringLiteral("search"));
    });
}

void SearchResultsWindow::reveal_row(int row)
{
    const QString path = row_path(row);
    if (!path.isEmpty())
        reveal_async(path, this, QStringLiteral("search reveal"));
}

QMenu *SearchResultsWindow::row_menu(int row)
{
    auto *menu = new QMenu(this);
    menu->setTearOffEnabled(false);
    const QString path = row_path(row);
    // Open and reveal look the path up again by row when they are chosen, while the pin actions
    // use the path read when the menu was built.
    menu->addAction(QStringLiteral("Open"), this, [this, row] { open_row(row); });
    menu->addAction(QStringLiteral("Reveal in file manager"), this,
                    [this, row] { reveal_row(row); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("📌  Pin file to Corvane"), this, [this, path] {
        if (on_pin)
            on_pin(path, false);
    });
    menu->addAction(QStringLiteral("📁  Pin containing folder to Corvane"), this, [this, path] {
        if (on_pin)
            on_pin(path, true);
    });
    return menu;
}

} // namespace corvane
