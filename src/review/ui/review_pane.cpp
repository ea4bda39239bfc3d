/*
 * Builds the Re-View pane inside the floating panel: a QListView over a RowListModel of
 * ReviewPaneRow painted by PaneDelegate, plus the file-details window. populate_files reads the
 * watched folder, bumps a shared generation counter and hands list_review_folder to
 * ReachabilityService with a timeout. The result reaches show_listing only if the pane still
 * exists and no newer populate has started, and superseded scans see the counter move and stop.
 * Clicks open folders through the panel and files asynchronously, and a right click opens
 * show_bim_details. The free functions find the pane by object name, so each panel gets at most
 * one pane.
 */
#include "review/ui/review_pane.h"

#include "bim/bim_decode.h"
#include "core/config.h"
#include "core/open_async.h"
#include "core/reachability.h"
#include "core/ui/dialogs.h"
#include "core/ui/message_box.h"
#include "core/ui/open_feedback.h"
#include "core/ui/placement.h"
#include "core/ui/theme_ui.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/panel_extensions.h"
#include "platform/paths.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace corvane {

namespace {

// A listing of a share that has not answered by then is given up (the scan goes on, unseen).
constexpr int kListingTimeoutMs = 30000;
// Measured in the 7-point face, so the second and third lines of a file row start in the same
// column whatever their weight.
const QString kIndent = QStringLiteral("          ");

using PaneRow = ReviewPaneRow;
using PaneModel = RowListModel<PaneRow>;

QVariant pane_data(const PaneRow &r, int role)
{
    // Message rows show their text and have no tooltip; other rows show the name, with the path (a
    // shortcut's target) as the tooltip.
    if (role == Qt::DisplayRole)
        return r.kind == PaneRow::Message ? r.text : r.entry.name;
    if (role == Qt::ToolTipRole && r.kind != PaneRow::Message)
        return r.entry.path;
    return {};
}

class PaneDelegate : public QStyledItemDelegate {
public:
    PaneDelegate(const ThemePalette &pal, PaneModel *model, QObject *parent)
        : QStyledItemDelegate(parent), pal_(pal), model_(model)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Heights follow from the fonts that paint uses: a file row is one bold 8-point line plus
        // two 7-point lines, plus 2 for the one-pixel inset at top and bottom in paint. A missing
        // row gets zero height.
        const PaneRow *r = model_->row(index.row());
        const int w = option.rect.width();
        if (!r)
            return {w, 0};
        switch (r->kind) {
        case PaneRow::Message:
            return {w, QFontMetrics(ui_font(8)).height() + 8};
        case PaneRow::Folder:
            return {w, QFontMetrics(ui_font(9)).height() + 6};
        case PaneRow::File:
            return {w, QFontMetrics(ui_font(8, true)).height() +
                           2 * QFontMetrics(ui_font(7)).height() + 2};
        }
        return {w, 0};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const PaneRow *r = model_->row(index.row());
        if (!r)
            return;
        // The painter is shared across rows, so its state is restored before the next row.
        p->save();
        const QRect rect = option.rect;
        // Hover highlights only folder rows, the only kind opened by navigation inside the panel.
        const bool hot = (option.state & QStyle::State_MouseOver) && r->kind == PaneRow::Folder;
        p->fillRect(rect, QColor(hot ? pal_.btn_hover : pal_.bim_bg));
        switch (r->kind) {
        case PaneRow::Message:
            line(p, rect.adjusted(6, 4, -6, -4), QStringLiteral("   ") + r->text, ui_font(8),
                 grey(QStringLiteral("#888888")));
            break;
        case PaneRow::Folder:
            line(p, rect.adjusted(4, 2, -4, -2), QStringLiteral("  📁  ") + r->entry.name,
                 ui_font(9), pal_.fg);
            break;
        case PaneRow::File:
            paint_file(p, rect.adjusted(2, 1, -2, -1), r->entry);
            break;
        }
        p->restore();
    }

private:
    static void line(QPainter *p, const QRect &area, const QString &text, const QFont &font,
                     const QString &colour)
    {
        draw_row_text(p, area, text, font, QColor(colour));
    }

    QString state_colour(const QString &state) const
    {
        // Any state other than these three is painted grey.
        if (state == QLatin1String("WIP"))
            return grey(QStringLiteral("#e0a030"));
        if (state == QLatin1String("Shared"))
            return pal_.green;
        if (state == QLatin1String("Published"))
            return pal_.orange;
        return grey(QStringLiteral("#888888"));
    }

    // The pane's fixed greys, darker where the light themes would wash them out.
    QString grey(const QString &colour) const { return legible_on(colour, pal_.bim_bg); }

    // The icon and the three lines stand in fixed columns, measured in the regular faces: a
    // bold name, a bold state or an italic "no revision" put nothing out of line.
    void paint_file(QPainter *p, const QRect &area, const ReviewEntry &e) const
    {
        const FileLook &look = e.look;
        // The first line is bold only when the decoder found a code.
        const QFont first = ui_font(8, look.has_code);
        const QFont small = ui_font(7);
        const QFontMetrics regular(ui_font(8));
        // The first line's height is measured in bold even when it is regular, so the lines match
        // sizeHint's row height.
        const int h1 = QFontMetrics(ui_font(8, true)).height();
        const int h2 = QFontMetrics(small).height();
        // The icon sits two regular spaces in, and the text starts after the icon and two more
        // spaces.
        const int icon = area.left() + regular.horizontalAdvance(QStringLiteral("  "));
        const int text = icon + regular.horizontalAdvance(QStringLiteral("📄  "));
        const int indent = area.left() + QFontMetrics(small).horizontalAdvance(kIndent);
        // The width is clamped at zero. Example: with area.right() at 100 and x at 120, the width
        // would be -19, so 0 is used and nothing is drawn.
        auto from = [&](int x, int top, int height) {
            return QRect(x, top, std::max(0, area.right() - x + 1), height);
        };
        line(p, from(icon, area.top(), h1), QStringLiteral("📄"), ui_font(8), pal_.fg);
        line(p, from(text, area.top(), h1), look.readable, first,
             look.has_code ? pal_.fg : grey(QStringLiteral("#cccccc")));
        const int top2 = area.top() + h1;
        // Only a non-empty state gives the revision line, so a file with rev "P03" but an empty
        // state still reads "no revision".
        if (!look.state.isEmpty()) {
            QString state = look.rev + QStringLiteral(" · ") + look.state;
            if (!look.conforms)
                state += QStringLiteral("  ⚠");
            line(p, from(indent, top2, h2), state, ui_font(7, true), state_colour(look.state));
        } else {
            QFont italic = small;
            italic.setItalic(true);
            line(p, from(indent, top2, h2), QStringLiteral("no revision"), italic,
                 grey(QStringLiteral("#777777")));
        }
        // The third line shows the raw file name under the decoded one.
        line(p, from(indent, top2 + h2, h2), e.name, small, grey(QStringLiteral("#888888")));
    }

    ThemePalette pal_;
    PaneModel *model_;
};

QLabel *wrapped(const QString &text, const QFont &font, const QString &colour, QWidget *parent)
{
    // Plain text, so a file name containing "<" or "&" is never read as rich text.
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setFont(font);
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
    return l;
}

// Name, raw token and value side by side; faint rows are tokens no field claimed.
QWidget *_detail_row(QWidget *parent, const ThemePalette &pal, const QString &name,
                     const QString &raw, const QString &value, bool faint)
{
    auto *row = new QWidget(parent);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(8, 1, 8, 1);
    h->setSpacing(6);
    auto grey = [&](const char *colour) {
        return legible_on(QLatin1String(colour), pal.btn_bg);
    };
    QLabel *n = wrapped(name, ui_font(8, true), faint ? grey("#888888") : pal.green, row);
    n->setWordWrap(false);
    // The widths are counted in digit cells, 12 for the name and 10 for the raw token, so the
    // columns line up from row to row.
    n->setFixedWidth(n->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 12);
    h->addWidget(n, 0, Qt::AlignTop);
    QLabel *r = wrapped(raw, mono_font(8), grey("#aaaaaa"), row);
    r->setWordWrap(false);
    r->setFixedWidth(r->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 10);
    h->addWidget(r, 0, Qt::AlignTop);
    QLabel *v = wrapped(value, ui_font(8), faint ? grey("#cccccc") : pal.fg, row);
    v->setMaximumWidth(200);
    h->addWidget(v, 1, Qt::AlignTop);
    return row;
}

} // namespace

ReviewPane::ReviewPane(FloatingPanel &panel, QWidget *host)
    : QWidget(host), panel_(panel), generation_(std::make_shared<std::atomic<quint64>>(0))
{
    // review_pane_of finds the pane by this name.
    setObjectName(QStringLiteral("review-pane"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    list_ = new QListView(this);
    model_ = new PaneModel(&pane_data, list_);
    list_->setModel(model_);
    list_->setItemDelegate(new PaneDelegate(panel.pal(), model_, list_));
    prepare_row_list(list_, panel.pal().bim_bg);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QListView::clicked, this, [this](const QModelIndex &i) { activate(i.row()); });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex i = list_->indexAt(pos);
        if (i.isValid())
            show_details(i.row());
    });
    connect(list_, &QListView::entered, this, [this](const QModelIndex &i) {
        const PaneRow *r = model_->row(i.row());
        list_->viewport()->setCursor(r && r->kind != PaneRow::Message ? Qt::PointingHandCursor
                                                                      : Qt::ArrowCursor);
    });
    layout->addWidget(list_);

    // The host gets a new layout holding the pane, so it must not already have one.
    auto *host_layout = new QVBoxLayout(host);
    host_layout->setContentsMargins(0, 0, 0, 0);
    host_layout->addWidget(this);
}

void ReviewPane::populate_files()
{
    QString folder;
    // load_config can throw; the listing then stays as it was and no scan starts.
    try {
        folder = watched_folder(load_config());
    } catch (const std::exception &e) {
        log(QStringLiteral("_populate_files error: ") + QString::fromUtf8(e.what()));
        return;
    }
    // The new value after the increment. Example: with the counter at 4, fetch_add returns 4 and
    // mine is 5. A later populate moves it to 6, which the cancel callback and the result check
    // both notice.
    const quint64 mine = generation_->fetch_add(1) + 1;
    auto generation = generation_;
    QPointer<ReviewPane> self(this);
    ReachabilityService::instance().run<ReviewListing>(
        folder, this,
        [folder, generation, mine] {
            // The cancel callback runs on the worker and answers true once a newer populate has
            // started.
            return list_review_folder(folder,
                                      [generation, mine] { return generation->load() != mine; });
        },
        [self, folder, generation, mine](std::optional<ReviewListing> listing) {
            // The QPointer covers a pane destroyed before the answer; the generation check drops a
            // superseded listing.
            if (self && generation->load() == mine)
                self->show_listing(folder, listing);
        },
        kListingTimeoutMs);
}

void ReviewPane::show_listing(const QString &folder, const std::optional<ReviewListing> &listing)
{
    std::vector<PaneRow> rows;
    auto message = [&rows](const char *text) {
        rows.push_back({PaneRow::Message, QString::fromUtf8(text), {}});
    };
    // No listing means the scan exceeded the timeout. The pane shows the same text as for an
    // unreadable folder, while the log names the delay (30000 / 1000 = 30 s).
    if (!listing) {
        log(QStringLiteral("_populate_files scan error: %1 did not answer within %2 s")
                .arg(folder)
                .arg(kListingTimeoutMs / 1000));
        message("cannot read folder");
    } else if (listing->status == ReviewListing::NotFound) {
        message("folder not found");
    } else if (listing->status == ReviewListing::Unreadable) {
        log(QStringLiteral("_populate_files scan error: ") + listing->error);
        message("cannot read folder");
    } else if (listing->entries.empty()) {
        // Hidden entries are already filtered out, so a folder holding only ".x" also shows this
        // text.
        message("(nothing here yet)");
    } else {
        rows.reserve(listing->entries.size());
        for (const ReviewEntry &e : listing->entries)
            rows.push_back({e.folder ? PaneRow::Folder : PaneRow::File, {}, e});
    }
    model_->set_rows(std::move(rows));
    // Counts every listing shown, including message-only ones.
    ++shown_;
}

void ReviewPane::activate(int row)
{
    const PaneRow *r = model_->row(row);
    if (!r || r->kind == PaneRow::Message)
        return;
    // A folder opens through the panel; a file opens by entry.path, which is the target for a
    // shortcut.
    if (r->kind == PaneRow::Folder)
        panel_.open_folder_checked(r->entry.path);
    else
        open_review_file(this, r->entry.path);
}

void ReviewPane::show_details(int row)
{
    const PaneRow *r = model_->row(row);
    // Details exist only for files, and the decoded name is the shown one, the target's name for a
    // shortcut.
    if (!r || r->kind != PaneRow::File)
        return;
    show_bim_details(&panel_, panel_.pal(), r->entry.path, r->entry.name);
}

ReviewPane *review_pane_of(FloatingPanel &panel)
{
    // Found by name: the pane has no meta-object of its own.
    return static_cast<ReviewPane *>(panel.findChild<QWidget *>(QStringLiteral("review-pane")));
}

void build_review_list(FloatingPanel &panel, QWidget *host)
{
    // A null host, or a pane already under the panel, creates nothing.
    if (host && !review_pane_of(panel))
        new ReviewPane(panel, host);
}

void populate_files(FloatingPanel &panel)
{
    if (ReviewPane *pane = review_pane_of(panel))
        pane->populate_files();
}

void set_bim_inbox(FloatingPanel &panel)
{
    try {
        const std::optional<QString> chosen =
            choose_folder(&panel, QStringLiteral("Re-View — choose a folder to watch"));
        // A cancelled or empty choice leaves the configuration unchanged.
        if (!chosen || chosen->isEmpty())
            return;
        const QString folder = normalize_path(*chosen);
        // When the configuration cannot be changed, nothing is refreshed; otherwise the panel
        // repopulates first, then the pane rescans the new folder.
        if (change_config("_set_bim_inbox", [&](Json &config) {
                config["bim_inbox"] = jstr(folder);
                return true;
            }).failed())
            return;
        panel.populate();
        populate_files(panel);
    } catch (const std::exception &e) {
        log(QStringLiteral("_set_bim_inbox error: ") + QString::fromUtf8(e.what()));
    }
}

void open_review_file(QWidget *context, const QString &path)
{
    // The callback may run after the context is destroyed; the QPointer then yields a null parent
    // for the dialogs.
    QPointer<QWidget> owner(context);
    open_async(path, context, QStringLiteral("_open_pinned_file"), [owner](const OpenOutcome &o) {
        if (o.action == OpenAction::Missing)
            show_message_box(QMessageBox::Warning, QStringLiteral("Corvane"),
                             QStringLiteral("That file can't be found. It may have moved."),
                             QMessageBox::Ok, owner ? owner->window() : nullptr);
        // Called for every outcome, including after the missing-file warning.
        offer_show_in_folder(owner ? owner->window() : nullptr, o,
                             QStringLiteral("_open_pinned_file"));
    });
}

QWidget *show_bim_details(QWidget *owner, const ThemePalette &pal, const QString &path,
                          const QString &name)
{
    try {
        // decode_full runs first, so a throwing decoder opens no window: the error is logged and
        // null is returned.
        const BimBreakdown b = decode_full(name);
        auto *win = new QWidget(owner, Qt::Window);
        win->setObjectName(QStringLiteral("bim-details"));
        // The window is parented to `owner` and deleted on close.
        win->setAttribute(Qt::WA_DeleteOnClose);
        win->setWindowTitle(QStringLiteral("Corvane BIM — File Details"));
        apply_theme(win, pal);
        win->resize(fitted_size(win, QSize(460, 520)));
        auto *v = new QVBoxLayout(win);
        v->setContentsMargins(14, 12, 14, 10);
        v->setSpacing(4);
        QLabel *summary =
            wrapped(b.summary.isEmpty() ? name : b.summary, ui_font(11, true), pal.orange, win);
        summary->setMaximumWidth(430);
        v->addWidget(summary);
        v->addWidget(wrapped(name, ui_font(8), legible_on(QStringLiteral("#888888"), pal.bg), win));
        if (!b.description.isEmpty())
            v->addWidget(
                wrapped(QStringLiteral("Title:  ") + b.description, ui_font(9), pal.fg, win));

        auto *box = new QScrollArea(win);
        box->setFrameShape(QFrame::NoFrame);
        box->setWidgetResizable(true);
        box->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                                          "{ background-color: %1; }")
                               .arg(pal.btn_bg));
        auto *inner = new QWidget;
        auto *rows = new QVBoxLayout(inner);
        rows->setContentsMargins(0, 6, 0, 6);
        rows->setSpacing(2);
        if (!b.has_code) {
            rows->addWidget(wrapped(QStringLiteral("No BIM code recognised in this filename."),
                                    ui_font(9), legible_on(QStringLiteral("#aaaaaa"), pal.btn_bg),
                                    inner));
        } else {
            // Tokens count as claimed by raw text. A token equal to some field's raw text is
            // hidden even at another position, and unclaimed ones are numbered by their 1-based
            // position: tokens[2] shows as "Field 3".
            QStringList claimed;
            for (const BimField &f : b.fields) {
                rows->addWidget(_detail_row(inner, pal, f.name, f.raw, f.value, false));
                claimed << f.raw;
            }
            for (int i = 0; i < b.tokens.size(); ++i) {
                const QString &t = b.tokens[i];
                if (!claimed.contains(t))
                    rows->addWidget(
                        _detail_row(inner, pal, QStringLiteral("Field %1").arg(i + 1), t, t, true));
            }
        }
        rows->addStretch(1);
        box->setWidget(inner);
        v->addWidget(box, 1);

        auto *bar = new QHBoxLayout;
        auto button = [&](const char *text) {
            auto *b = new QPushButton(QString::fromUtf8(text), win);
            b->setFont(ui_font(9));
            b->setFlat(true);
            b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background-color: %2; "
                                            "border: none; padding: 3px 10px; }")
                                 .arg(pal.fg, pal.btn_bg));
            b->setCursor(Qt::PointingHandCursor);
            return b;
        };
        QPushButton *open = button("Open");
        // Each button's connection context is the window, so the connections end with it.
        QObject::connect(open, &QPushButton::clicked, win,
                         [win, path] { open_review_file(win, path); });
        bar->addWidget(open);
        QPushButton *reveal = button("Open folder");
        QObject::connect(reveal, &QPushButton::clicked, win, [win, path] {
            // Reveals the file in its folder asynchronously, with this operation name in its log
            // lines.
            reveal_async(path, win, QStringLiteral("_show_bim_details reveal"));
        });
        bar->addWidget(reveal);
        bar->addStretch(1);
        QPushButton *close = button("Close");
        QObject::connect(close, &QPushButton::clicked, win, &QWidget::close);
        bar->addWidget(close);
        v->addLayout(bar);
        win->show();
        return win;
    } catch (const std::exception &e) {
        log(QStringLiteral("_show_bim_details error: ") + QString::fromUtf8(e.what()));
        return nullptr;
    }
}

} // namespace corvane
