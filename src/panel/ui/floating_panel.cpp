/*
 * Builds the main floating window: a column of strips (title, tiling, pin actions, project tools,
 * attachments, an optional search bar and the tools strip) above a vertical splitter with the pins
 * list over the Re-View list. Features owned by other subsystems reach the panel only through the
 * process-wide PanelExtensions table, whose hooks the buttons invoke, most through call_or_say
 * with a display name. Geometry, pin state and splitter position are read from the config when the
 * panel is built and written back after moves and resizes, on pin toggles, on close and on
 * releasing the splitter handle. An application-wide event filter sends stray wheel turns to the
 * pins list and opens the panel menu on right-clicks of strip backgrounds.
 */
#include "panel/ui/floating_panel.h"

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/locations.h"
#include "core/open_async.h"
#include "core/pins.h"
#include "core/reachability.h"
#include "core/ui/dock.h"
#include "core/ui/eliding_button.h"
#include "core/ui/placement.h"
#include "core/ui/theme_ui.h"
#include "core/worker.h"
#include "panel/eye_flag.h"
#include "panel/geometry.h"
#include "panel/ui/panel_extensions.h"
#include "panel/ui/panel_internal.h"
#include "panel/ui/tooltip.h"
#include "platform/mounts.h"
#include "platform/paths.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <mutex>

namespace corvane {

namespace {

// set_panel_extensions replaces the table under this lock; panel_extensions hands out a reference
// without taking it.
std::mutex g_extensions_mutex;
PanelExtensions g_extensions;

// A tile button: a small drawing surface whose glyph another subsystem draws.
class TileSurface : public QWidget {
public:
    // The palette is stored by value in pal_, and WA_Hover makes the enter and leave events arrive
    // that repaint the hover colour.
    TileSurface(QString layout, const ThemePalette &pal, QWidget *parent)
        : QWidget(parent), layout_(std::move(layout)), pal_(pal)
    {
        // A fixed box, so every tile measures the same in strips_width.
        setFixedSize(26, 18);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    // Assigned after construction; while it is empty, clicks do nothing.
    std::function<void()> clicked;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(underMouse() ? pal_.btn_hover : pal_.btn_bg));
        // Without a draw_tile_glyph hook only the background is painted.
        if (const auto &draw = panel_extensions().draw_tile_glyph) {
            p.setRenderHint(QPainter::Antialiasing);
            draw(p, QRectF(rect()), layout_, pal_);
        }
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Acting on release and only inside the bounds lets a press be cancelled by dragging off
        // the tile.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && clicked)
            clicked();
    }

private:
    QString layout_;
    ThemePalette pal_;
};

// A column with no margins, used for the panel's root, the pins list and the lower pane.
QVBoxLayout *vbox(QWidget *w, int spacing = 0)
{
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

// A row padded only above and below, by vertical pixels each.
QHBoxLayout *strip_layout(QWidget *w, int vertical)
{
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, vertical, 0, vertical);
    l->setSpacing(0);
    return l;
}

} // namespace

void set_panel_extensions(PanelExtensions extensions)
{
    std::lock_guard<std::mutex> guard(g_extensions_mutex);
    g_extensions = std::move(extensions);
}

const PanelExtensions &panel_extensions()
{
    // Set once by the composition root before any panel exists; read on the GUI thread.
    return g_extensions;
}

FloatingPanel::FloatingPanel(QWidget *parent) : QWidget(parent, Qt::Window)
{
    const Json config = load_config();
    Json panel_cfg = config.value("panel", Json::object());
    // A panel entry that is present but not an object is treated as empty, so every later lookup
    // in it falls back to its default.
    if (!panel_cfg.is_object())
        panel_cfg = Json::object();
    theme_ = configured_theme(config);
    pal_ = get_theme_palette(theme_);

    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Corvane"));
    setWindowRole(QString::fromLatin1(PANEL_WINDOW_ROLE));
    apply_theme(this, pal_, true);
    // The panel's role rules are appended to the sheet apply_theme installed, not put in its
    // place.
    setStyleSheet(styleSheet() + style_sheet());

    // Only a stored true turns it on; a missing key reads as false.
    always_on_top_ = panel_cfg.value("always_on_top", false) == true;
    if (always_on_top_)
        setWindowFlag(Qt::WindowStaysOnTopHint, true); // not shown yet: no re-show needed
    if (QFileInfo::exists(ICON_PATH()))
        setWindowIcon(QIcon(ICON_PATH()));

    // Single shot and restarted by every move or resize, so a drag writes the state once, 500 ms
    // after the last event.
    geo_timer_ = new QTimer(this);
    geo_timer_->setSingleShot(true);
    geo_timer_->setInterval(500);
    connect(geo_timer_, &QTimer::timeout, this, [this] { save_panel_state(); });

    // The strips must exist before place, which measures them for the minimum and default widths.
    build_ui();
    place(json_member_text(panel_cfg, "geometry"));
    // Removed again in the destructor; this filter sees events of every widget in the application.
    qApp->installEventFilter(this); // wheel routing, background right-clicks

    // Every change of pins, from this panel or any other window of the process, shows at
    // once; one from a worker thread comes over as a posted call.
    QPointer<FloatingPanel> self(this);
    QPointer<QObject> context(this);
    QThread *own_thread = thread();
    pins_listener_ = add_pins_listener([self, context, own_thread] {
        // On the panel's own thread the list is rebuilt at once; from any other thread the rebuild
        // is posted, and the QPointer check skips it if the panel is gone by then.
        if (QThread::currentThread() == own_thread) {
            if (self)
                self->populate();
            return;
        }
        post_to(context, [self] {
            if (self)
                self->populate();
        });
    });

    const PanelExtensions &ext = panel_extensions();
    if (ext.start_tiling)
        ext.start_tiling(*this);
    // Set last, so the moves and resizes of construction, place among them, never start the save
    // timer.
    built_ = true;
}

FloatingPanel::~FloatingPanel()
{
    remove_pins_listener(pins_listener_);
    if (qApp)
        qApp->removeEventFilter(this);
}

QString FloatingPanel::style_sheet() const
{
    // The markers %1 to %9 take, in order, header_bg, sep, bg, orange, green, subheader_bg, fg,
    // btn_hover and btn_bg from this palette.
    const ThemePalette &p = pal_;
    // One sheet for every row of the list, chosen by the "role" property: thousands of
    // buttons then share it instead of each parsing its own.
    return QStringLiteral(
               "QWidget#strip { background-color: %1; }"
               "QWidget#sep { background-color: %2; }"
               "QWidget#list, QScrollArea#pins, QScrollArea#pins > QWidget > QWidget "
               "{ background-color: %3; }"
               "QPushButton { border: none; text-align: left; }"
               "QPushButton[role=\"strip-orange\"] { color: %4; background-color: %1; "
               "font-weight: bold; font-size: 8pt; padding: 2px 1px; margin: 0 4px; }"
               "QPushButton[role=\"strip-green\"] { color: %5; background-color: %1; "
               "font-weight: bold; font-size: 8pt; padding: 2px 1px; margin: 0 4px; }"
               "QPushButton[role=\"strip-orange\"]:hover, QPushButton[role=\"strip-green\"]:hover "
               "{ background-color: %6; }"
               "QPushButton[role=\"title\"] { color: %7; background-color: %1; padding: 0 2px; }"
               "QPushButton[role=\"help\"] { color: %4; background-color: %1; font-weight: bold; "
               "font-size: 10pt; padding: 0 2px; }"
               "QPushButton[role=\"drive\"] { color: %4; background-color: %6; font-weight: bold; "
               "font-size: 9pt; padding: 3px 4px; }"
               "QPushButton[role=\"drive\"]:hover { background-color: %8; }"
               "QPushButton[role=\"project\"] { background-color: %3; font-weight: bold; "
               "font-size: 8pt; padding: 2px 8px; }"
               "QPushButton[role=\"project\"]:hover { background-color: %8; }"
               "QPushButton[role=\"folder\"] { color: %7; background-color: %9; font-size: 9pt; "
               "padding: 3px 6px; margin: 1px 4px; }"
               "QPushButton[role=\"folder\"]:hover { background-color: %8; }"
               "QPushButton[role=\"section\"] { background-color: %6; font-weight: bold; "
               "font-size: 9pt; padding: 2px 8px; }"
               "QPushButton[role=\"subsection\"] { background-color: %3; font-weight: bold; "
               "font-size: 8pt; padding: 2px 8px; }"
               "QPushButton[role=\"open-folder\"] { color: %5; background-color: %9; "
               "font-weight: bold; font-size: 8pt; padding: 3px 10px; margin: 0 6px; }"
               "QPushButton[role=\"open-folder\"]:hover { background-color: %8; }"
               "QPushButton[role=\"pane\"] { background-color: %6; font-size: 8pt; padding: 2px "
               "2px; }"
               "QCheckBox#eye { color: %7; background-color: %1; font-size: 8pt; "
               "padding: 0 8px; }"
               "QSplitter::handle { background-color: %3; }"
               "QScrollArea { border: none; }"
               "QLabel#notice { color: %7; background-color: %9; border: 1px solid %4; "
               "padding: 6px 8px; }")
        .arg(p.header_bg, p.sep, p.bg, p.orange, p.green, p.subheader_bg, p.fg, p.btn_hover,
             p.btn_bg);
}

// With minimum set each strip's minimumSizeHint counts, otherwise its sizeHint; the widest wins,
// so strips of 310 and 328 give 328, and no strips give 0.
int FloatingPanel::strips_width(bool minimum) const
{
    // The strips decide, not the lists: a long folder name scrolls, a caption must not be cut.
    int width = 0;
    for (const QWidget *strip : strips_)
        width =
            std::max(width, minimum ? strip->minimumSizeHint().width() : strip->sizeHint().width());
    return width;
}

void FloatingPanel::place(QString saved)
{
    // The minimum width is the larger of MIN_PANEL_WIDTH and the width the strips cannot shrink
    // below.
    setMinimumSize(std::max(MIN_PANEL_WIDTH, strips_width(true)), MIN_PANEL_HEIGHT);
    if (saved.isEmpty())
        saved = QString::fromLatin1(DEFAULT_PANEL_GEOMETRY);
    // The default geometry text is dereferenced as parsed; a saved text that does not parse falls
    // back to it.
    const QRect stock = *parse_geometry(DEFAULT_PANEL_GEOMETRY);
    QRect wanted = parse_geometry(saved).value_or(stock);
    // The stock size is no choice of the user's (a fresh account has it): it widens to what
    // the captions need on this desktop's fonts, with a few pixels to spare for the rounding
    // of a scaled screen (a 334-pixel window may come back 333 wide at 1.5).
    if (wanted.size() == stock.size())
        wanted.setWidth(std::max(stock.width(), strips_width(false) + 6));
    std::vector<QRect> screens;
    for (QScreen *s : QGuiApplication::screens())
        screens.push_back(s->availableGeometry());
    // The rectangle is clamped to the screens' available areas through its text form, and a
    // clamped text that does not parse falls back to the default again.
    const QRect geo =
        parse_geometry(clamp_geometry_to_visible(geometry_text(wanted), screens)).value_or(stock);
    // Sized, then moved, and only then fitted to this screen and kept on it.
    resize(geo.size());
    move(geo.topLeft());
    // Saved on a larger screen, it is made to fit this one whole: the search bar and the
    // tools strip at its foot stay in view.
    resize(fitted_size(this, size()));
    keep_on_screen(this);
}

QWidget *FloatingPanel::separator()
{
    auto *sep = new QWidget(this);
    sep->setObjectName(QStringLiteral("sep"));
    // A plain QWidget paints the #sep background from the style sheet only with
    // WA_StyledBackground set.
    sep->setAttribute(Qt::WA_StyledBackground);
    sep->setFixedHeight(1);
    return sep;
}

QPushButton *FloatingPanel::strip_button(const QString &text, const QString &role, QWidget *parent,
                                         bool elide)
{
    auto *b = elide ? new ElidingButton(text, parent) : new QPushButton(text, parent);
    // The role property picks this button's rule in style_sheet, so no button carries a sheet of
    // its own.
    b->setProperty("role", role);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    // NoFocus keeps a click from taking keyboard focus away from wherever it was.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

void FloatingPanel::build_ui()
{
    QVBoxLayout *root = vbox(this);
    root->addWidget(title_strip_ = build_title_strip());
    root->addWidget(tile_strip_ = build_tile_strip());
    root->addWidget(separator());
    QWidget *actions = build_actions_strip();
    root->addWidget(actions);
    root->addWidget(separator());
    QWidget *project = build_project_strip();
    root->addWidget(project);
    QWidget *attach = build_attach_strip();
    root->addWidget(attach);
    root->addWidget(separator());
    // This must come before build_lower_pane, which appends its header to strips_; assigning after
    // it would drop the header from the width measure.
    strips_ = {title_strip_, tile_strip_, actions, project, attach};

    split_ = new QSplitter(Qt::Vertical, this);
    split_->setHandleWidth(4);
    // Collapsing is off, so neither pane can be dragged down to nothing.
    split_->setChildrenCollapsible(false);
    top_canvas_ = new QScrollArea(split_);
    top_canvas_->setObjectName(QStringLiteral("pins"));
    top_canvas_->setFrameShape(QFrame::NoFrame);
    top_canvas_->setFocusPolicy(Qt::NoFocus);
    top_canvas_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows below the fold are there to be found: the bar says so.
    top_canvas_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The list keeps its natural width; its rows share the widest row's width.
    top_canvas_->setWidgetResizable(false);
    top_canvas_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll_frame_ = new QWidget;
    scroll_frame_->setObjectName(QStringLiteral("list"));
    scroll_frame_->setAttribute(Qt::WA_StyledBackground);
    list_ = vbox(scroll_frame_);
    top_canvas_->setWidget(scroll_frame_);
    // Each viewport resize runs fit_list through eventFilter.
    top_canvas_->viewport()->installEventFilter(this);
    split_->addWidget(top_canvas_);
    split_->addWidget(build_lower_pane());
    split_->setStretchFactor(0, 1);
    split_->setStretchFactor(1, 1);
    // Handle 1 is the one between the two panes; releasing it saves the sash position.
    split_->handle(1)->installEventFilter(this);
    root->addWidget(split_, 1);

    if (const auto &build = panel_extensions().build_search_bar) {
        // A search bar hook that throws only leaves a log line and the panel is built without the
        // bar; a bar that is built joins the width measure.
        try {
            if (QWidget *bar = build(*this)) {
                root->addWidget(bar);
                strips_.push_back(bar);
            }
        } catch (const std::exception &e) {
            log(QStringLiteral("_build_search_bar error: ") + QString::fromUtf8(e.what()));
        }
    }
    root->addWidget(separator());
    root->addWidget(tools_strip_ = build_tools_strip());
    strips_.push_back(tools_strip_);

    // The pins list is filled before the files hook runs, the same order refresh uses.
    populate();
    if (const auto &fill = panel_extensions().populate_files)
        fill(*this);
    // Deferred so the splitter has been laid out; restore_sash gives up while it is 100 pixels
    // tall or less.
    QTimer::singleShot(250, this, [this] { restore_sash(); });
}

QWidget *FloatingPanel::build_title_strip()
{
    auto *strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("strip"));
    strip->setAttribute(Qt::WA_StyledBackground);
    QHBoxLayout *l = strip_layout(strip, 4);
    auto *title = new QLabel(QStringLiteral("Corvane by Mereholt"), strip);
    title->setStyleSheet(colours(pal_.orange, pal_.header_bg) + QStringLiteral("padding: 0 8px;"));
    title->setFont(ui_font(9, true));
    l->addWidget(title);
    l->addStretch(1);
    auto *help = strip_button(QStringLiteral("?"), QStringLiteral("help"), strip);
    connect(help, &QPushButton::clicked, this,
            [this] { call_or_say(*this, panel_extensions().open_help, QStringLiteral("Help")); });
    l->addWidget(help);
    auto *refresh_button = strip_button(QStringLiteral("↻"), QStringLiteral("title"), strip);
    refresh_button->setFont(ui_font(10));
    connect(refresh_button, &QPushButton::clicked, this, [this] { refresh(); });
    l->addWidget(refresh_button);
    // The glyph shows the current pin state; toggle_pin swaps it.
    pin_button_ = strip_button(always_on_top_ ? QStringLiteral("📌") : QStringLiteral("📍"),
                               QStringLiteral("title"), strip);
    pin_button_->setFont(ui_font(9));
    pin_button_->setContentsMargins(4, 0, 4, 0);
    connect(pin_button_, &QPushButton::clicked, this, [this] { toggle_pin(); });
    l->addWidget(pin_button_);
    l->addSpacing(4);
    return strip;
}

QWidget *FloatingPanel::build_tile_strip()
{
    auto *strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("strip"));
    strip->setAttribute(Qt::WA_StyledBackground);
    QHBoxLayout *l = strip_layout(strip, 4);
    l->addSpacing(8);
    auto *caption = new QLabel(QStringLiteral("Tile"), strip);
    caption->setStyleSheet(colours(pal_.fg_muted, pal_.header_bg));
    caption->setFont(ui_font(7));
    l->addWidget(caption);
    l->addSpacing(4);
    // Each entry pairs the layout name, passed to the tile hook and to the glyph hook, with its
    // tooltip text.
    static const std::pair<const char *, const char *> tiles[] = {
        {"left", "Left half"},
        {"right", "Right half"},
        {"quad", "Top-left quarter"},
        {"full", "Full screen"},
        {"side", "Side-by-side with Corvane"},
    };
    for (const auto &[layout, tip] : tiles) {
        auto *surface = new TileSurface(QString::fromLatin1(layout), pal_, strip);
        const QString name = QString::fromLatin1(layout);
        // The layout name is captured by value, so each tile keeps its own.
        surface->clicked = [this, name] {
            call_or_say(*this, panel_extensions().tile, QStringLiteral("Window tiling"), name);
        };
        attach_tile_tooltip(surface, QString::fromUtf8(tip), pal_);
        l->addSpacing(2);
        l->addWidget(surface);
        l->addSpacing(2);
    }
    l->addStretch(1);
    return strip;
}

QWidget *FloatingPanel::build_actions_strip()
{
    auto *strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("strip"));
    strip->setAttribute(Qt::WA_StyledBackground);
    QHBoxLayout *l = strip_layout(strip, 3);
    auto *tree = strip_button(QStringLiteral("  🌲  Pin Folder Tree"),
                              QStringLiteral("strip-orange"), strip, true);
    connect(tree, &QPushButton::clicked, this, [this] {
        call_or_say(*this, panel_extensions().show_folder_tree, QStringLiteral("The folder tree"),
                    QString());
    });
    l->addWidget(tree);
    // The stretch pushes the two pin buttons to the right edge, away from the tree button.
    l->addStretch(1);
    auto *file = strip_button(QStringLiteral("  📌  Pin a File"), QStringLiteral("strip-orange"),
                              strip, true);
    connect(file, &QPushButton::clicked, this, [this] {
        call_or_say(*this, panel_extensions().pin_a_file, QStringLiteral("Pinned files"));
    });
    l->addWidget(file);
    auto *folder = strip_button(QStringLiteral("  📌  Pin a Folder"), QStringLiteral("strip-orange"),
                                strip, true);
    connect(folder, &QPushButton::clicked, this, [this] { pin_a_folder(); });
    l->addWidget(folder);
    return strip;
}

namespace {
void spawn_tool(const char *switch_name)
{
    // The switch goes to spawn_corvane; any exception is logged and not thrown out of the click
    // handler.
    try {
        spawn_corvane({QString::fromLatin1(switch_name)});
    } catch (const std::exception &e) {
        log(QStringLiteral("spawn_corvane error: ") + QString::fromUtf8(e.what()));
    }
}
} // namespace

QWidget *FloatingPanel::build_project_strip()
{
    auto *strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("strip"));
    strip->setAttribute(Qt::WA_StyledBackground);
    QHBoxLayout *l = strip_layout(strip, 3);
    auto *rename =
        strip_button(QStringLiteral("  📄  Re-Name"), QStringLiteral("strip-green"), strip, true);
    connect(rename, &QPushButton::clicked, this, [] { spawn_tool("--duplicate"); });
    l->addWidget(rename);
    l->addStretch(1);
    auto *project = strip_button(QStringLiteral("  📁  New Project"), QStringLiteral("strip-green"),
                                 strip, true);
    connect(project, &QPushButton::clicked, this, [] { spawn_tool("--newproject"); });
    l->addWidget(project);
    return strip;
}

QWidget *FloatingPanel::build_attach_strip()
{
    auto *strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("strip"));
    strip->setAttribute(Qt::WA_StyledBackground);
    // Kept as a member; the drop button hook receives it to add its own widgets to this row.
    attach_bar_ = strip_layout(strip, 3);
    auto *mail = strip_button(QStringLiteral("  📎  Save Email Attachments"),
                              QStringLiteral("strip-green"), strip, true);
    connect(mail, &QPushButton::clicked, this, [] { spawn_tool("--saveattachments"); });
    attach_bar_->addWidget(mail);
    attach_bar_->addStretch(1);
    // A drop button hook that throws is logged and leaves the strip with only the mail button.
    if (const auto &drop = panel_extensions().start_drop_button) {
        try {
            drop(*this, attach_bar_);
        } catch (const std::exception &e) {
            log(QStringLiteral("_refresh_drop_button error: ") + QString::fromUtf8(e.what()));
        }
    }
    return strip;
}

QWidget *FloatingPanel::build_tools_strip()
{
    auto *strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("strip"));
    strip->setAttribute(Qt::WA_StyledBackground);
    QHBoxLayout *l = strip_layout(strip, 4);
    auto *open = strip_button(QStringLiteral("📂  Open Corvane Folder"),
                              QStringLiteral("open-folder"), strip, true);
    connect(open, &QPushButton::clicked, this,
            [this] { open_folder_async(CORVANE_DIR(), this, QStringLiteral("open folder")); });
    l->addWidget(open);
    l->addStretch(1);
    eye_box_ = new QCheckBox(QStringLiteral("👁  Eye Rest"), strip);
    eye_box_->setObjectName(QStringLiteral("eye"));
    eye_box_->setCursor(Qt::PointingHandCursor);
    eye_box_->setFocusPolicy(Qt::NoFocus);
    eye_box_->setChecked(get_eye_saver());
    l->addWidget(eye_box_);
    // With a start_eye_rest hook the cycle takes over the box's toggles; without one a toggle only
    // stores the flag.
    if (const auto &eye = panel_extensions().start_eye_rest) {
        eye(*this, eye_box_);
    } else {
        connect(eye_box_, &QCheckBox::toggled, this, [](bool on) { set_eye_saver(on); });
    }
    return strip;
}

QWidget *FloatingPanel::build_lower_pane()
{
    auto *pane = new QWidget;
    pane->setObjectName(QStringLiteral("list"));
    pane->setAttribute(Qt::WA_StyledBackground);
    QVBoxLayout *l = vbox(pane);
    auto *header = new QWidget(pane);
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("background-color: %1;").arg(pal_.subheader_bg));
    auto *h = new QHBoxLayout(header);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    auto *title = new QLabel(QStringLiteral("  Re-View"), header);
    title->setFont(ui_font(9, true));
    title->setStyleSheet(colours(pal_.green, pal_.subheader_bg) +
                         QStringLiteral("padding: 3px 4px;"));
    h->addWidget(title);
    h->addSpacing(6);
    // The config is read on every call, so a changed inbox applies at the next click; an empty or
    // all-space bim_inbox means RECORVANE_REPO_DIR.
    auto watched = [] {
        const Json config = load_config();
        const QString inbox = json_member_text(config, "bim_inbox").trimmed();
        return inbox.isEmpty() ? RECORVANE_REPO_DIR() : normalize_path(inbox);
    };
    // Both this button and Detail View resolve the folder through watched at click time.
    auto *open = strip_button(QStringLiteral("Open Folder"), QStringLiteral("pane"), header, true);
    open->setStyleSheet(colours(pal_.orange, pal_.subheader_bg) +
                        QStringLiteral("font-weight: bold;"));
    connect(open, &QPushButton::clicked, this,
            [this, watched] { open_folder_async(watched(), this, QStringLiteral("open folder")); });
    h->addWidget(open);
    h->addStretch(1);
    auto *detail =
        strip_button(QStringLiteral("Detail View"), QStringLiteral("pane"), header, true);
    detail->setStyleSheet(
        colours(pal_.orange, pal_.subheader_bg) +
        QStringLiteral("font-weight: bold; margin-left: 2px; margin-right: 10px;"));
    connect(detail, &QPushButton::clicked, this, [this, watched] {
        call_or_say(*this, panel_extensions().open_recorvane, QStringLiteral("The review window"),
                    watched());
    });
    h->addWidget(detail);
    auto *choose = strip_button(QStringLiteral("folder…"), QStringLiteral("pane"), header, true);
    choose->setStyleSheet(
        colours(legible_on(QStringLiteral("#888888"), pal_.subheader_bg), pal_.subheader_bg));
    connect(choose, &QPushButton::clicked, this, [this] {
        call_or_say(*this, panel_extensions().set_bim_inbox, QStringLiteral("The Re-View pane"));
    });
    h->addWidget(choose);
    auto *again = strip_button(QStringLiteral("↻"), QStringLiteral("pane"), header);
    again->setStyleSheet(colours(pal_.fg, pal_.subheader_bg) +
                         QStringLiteral("font-size: 9pt; padding: 0 4px;"));
    connect(again, &QPushButton::clicked, this, [this] {
        call_or_say(*this, panel_extensions().populate_files, QStringLiteral("The Re-View pane"));
    });
    h->addWidget(again);
    l->addWidget(header);
    // The header joins strips_ here, which is why build_ui assigns strips_ before building this
    // pane.
    strips_.push_back(header);

    bim_canvas_ = new QScrollArea(pane);
    bim_canvas_->setFrameShape(QFrame::NoFrame);
    bim_canvas_->setFocusPolicy(Qt::NoFocus);
    bim_canvas_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bim_canvas_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bim_canvas_->setWidgetResizable(true); // rows always span the pane
    bim_canvas_->setStyleSheet(QStringLiteral("background-color: %1;").arg(pal_.bim_bg));
    bim_inner_ = new QWidget;
    bim_inner_->setAttribute(Qt::WA_StyledBackground);
    bim_canvas_->setWidget(bim_inner_);
    l->addWidget(bim_canvas_, 1);
    // A review list hook that throws is logged and leaves the inner widget as it stands.
    if (const auto &review = panel_extensions().build_review_list) {
        try {
            review(*this, bim_inner_);
        } catch (const std::exception &e) {
            log(QStringLiteral("_populate_files error: ") + QString::fromUtf8(e.what()));
        }
    }
    return pane;
}

void FloatingPanel::fit_list()
{
    // The list keeps its natural width, but never narrower than the pane, so rows span it.
    const QSize natural = scroll_frame_->sizeHint();
    // A natural width of 250 in a 300-pixel viewport gives a 300-wide list; at 400 natural the
    // list stays 400 and overflows the viewport, whose horizontal bar is always off.
    scroll_frame_->resize(std::max(natural.width(), top_canvas_->viewport()->width()),
                          natural.height());
}

void FloatingPanel::refresh()
{
    populate();
    if (const auto &fill = panel_extensions().populate_files)
        fill(*this);
}

void FloatingPanel::dock(QWidget *companion, int width, int height)
{
    _dock_to_panel(this, companion, width, height);
}

void FloatingPanel::attach_tooltip(QWidget *widget, const QString &text)
{
    attach_list_tooltip(widget, text);
}

// ms is how long the notice stays, unless a newer text replaces it or a click hides it.
void FloatingPanel::notice(const QString &text, int ms)
{
    // Built on first use and reused afterwards; the event filter lets a click on it hide it.
    if (!notice_) {
        notice_ = new QLabel(this);
        notice_->setObjectName(QStringLiteral("notice"));
        notice_->setWordWrap(true);
        notice_->setFont(ui_font(9));
        notice_->setCursor(Qt::PointingHandCursor);
        notice_->installEventFilter(this);
    }
    notice_->setText(text);
    const int margin = 8;
    // 8 pixels in from each side with its foot 40 pixels above the panel's bottom edge;
    // resizeEvent keeps that position.
    notice_->setFixedWidth(width() - 2 * margin);
    notice_->adjustSize();
    notice_->move(margin, height() - notice_->height() - 40);
    notice_->raise();
    notice_->show();
    QPointer<QLabel> shown = notice_;
    const QString same = text;
    // Hides only if the text is unchanged, so a newer notice keeps its full time: A shown for 3000
    // ms, then B for 3000 ms at 1000, and A's timer at 3000 leaves B showing until 4000.
    QTimer::singleShot(ms, this, [shown, same] {
        if (shown && shown->text() == same)
            shown->hide();
    });
}

void FloatingPanel::not_in_build(const QString &feature)
{
    notice(QStringLiteral("%1 is not part of this build of Corvane yet.").arg(feature));
}

void FloatingPanel::toggle_pin()
{
    // Saved at once rather than through the geometry timer.
    always_on_top_ = !always_on_top_;
    apply_topmost(always_on_top_);
    pin_button_->setText(always_on_top_ ? QStringLiteral("📌") : QStringLiteral("📍"));
    save_panel_state();
}

// Before the window is first shown there is no handle, and the widget flag is set instead.
void FloatingPanel::apply_topmost(bool on)
{
    // On X11 this asks the window manager for _NET_WM_STATE_ABOVE on the mapped window;
    // QWidget::setWindowFlag would unmap and map it again.
    if (QWindow *w = windowHandle())
        w->setFlag(Qt::WindowStaysOnTopHint, on);
    else
        setWindowFlag(Qt::WindowStaysOnTopHint, on);
}

void FloatingPanel::save_panel_state()
{
    // The geometry text from pos and size is written together with the pin state under panel in
    // the config.
    const QString geometry = geometry_text(QRect(pos(), size()));
    const bool on_top = always_on_top_;
    change_config("save_panel_state", [&](Json &config) {
        // A panel entry that is not an object is replaced, so the keys below can be written.
        if (!config["panel"].is_object())
            config["panel"] = Json::object();
        config["panel"]["geometry"] = jstr(geometry);
        config["panel"]["always_on_top"] = on_top;
        return true;
    });
}

void FloatingPanel::on_configure()
{
    // Ignored until the constructor has finished.
    if (built_)
        geo_timer_->start();
}

void FloatingPanel::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    on_configure();
}

void FloatingPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    on_configure();
    // Same placement as notice uses, so a visible notice follows the bottom edge.
    if (notice_ && notice_->isVisible())
        notice_->move(8, height() - notice_->height() - 40);
}

void FloatingPanel::closeEvent(QCloseEvent *event)
{
    // A pending debounced save is dropped and the state written now.
    geo_timer_->stop();
    save_panel_state();
    // When the hide_on_close hook returns true the close is refused and the panel only hides, so
    // it and its state survive.
    if (const auto &hide_only = panel_extensions().hide_on_close; hide_only && hide_only()) {
        event->ignore();
        hide();
        return;
    }
    event->accept(); // WA_DeleteOnClose destroys the panel and frees the tray's slot
}

void FloatingPanel::restore_sash()
{
    try {
        const int h = split_->height();
        // A splitter 100 pixels tall or less keeps its current sizes.
        if (h <= 100)
            return;
        const Json config = load_config();
        int pos = h / 2;
        const auto panel = config.find("panel");
        if (panel != config.end() && panel->is_object()) {
            const auto it = panel->find("sash_pos");
            if (it != panel->end() && it->is_number_integer()) {
                const qint64 saved = it->get<qint64>();
                // A saved position counts only when it leaves more than 50 pixels on either side:
                // at a height of 400, 30 falls back to 200 and 300 is kept, leaving 400 - 300 - 4
                // = 96 for the lower pane with the 4-pixel handle.
                if (saved > 50 && saved < h - 50)
                    pos = int(saved);
            }
        }
        split_->setSizes({pos, h - pos - split_->handleWidth()});
    } catch (const std::exception &e) {
        log(QStringLiteral("_restore_sash error: ") + QString::fromUtf8(e.what()));
    }
}

void FloatingPanel::save_sash()
{
    // The height of the upper pane; value(0) gives 0 if the splitter has no sizes.
    const int pos = split_->sizes().value(0);
    change_config("_save_sash", [pos](Json &config) {
        if (!config["panel"].is_object())
            config["panel"] = Json::object();
        config["panel"]["sash_pos"] = pos;
        return true;
    });
}

void FloatingPanel::route_wheel(QWheelEvent *event)
{
    // A wheel turn anywhere in the panel scrolls the pins list, except over the Re-View list,
    // which scrolls itself.
    QCoreApplication::sendEvent(top_canvas_->verticalScrollBar(), event);
}

bool FloatingPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == notice_ && event->type() == QEvent::MouseButtonPress) {
        notice_->hide();
        return true;
    }
    // Viewport resizes and handle releases are acted on but never consumed.
    if (top_canvas_ && watched == top_canvas_->viewport() && event->type() == QEvent::Resize) {
        fit_list();
        return false;
    }
    if (split_ && watched == split_->handle(1) && event->type() == QEvent::MouseButtonRelease) {
        // Deferred to the next turn of the event loop, so the sizes are read after the splitter
        // has handled the release.
        QTimer::singleShot(0, this, [this] { save_sash(); });
        return false;
    }
    auto *widget = qobject_cast<QWidget *>(watched);
    // Past this point only widgets in this panel's window are handled; non-widgets and other
    // windows pass through untouched.
    if (!widget || !widget->isWidgetType() || widget->window() != this)
        return false;
    if (event->type() == QEvent::Wheel) {
        // Turns over either list, or inside them, go on to Qt's own handling; all others are
        // routed to the pins list and consumed.
        if (bim_canvas_->isAncestorOf(widget) || top_canvas_->isAncestorOf(widget) ||
            widget == top_canvas_ || widget == bim_canvas_)
            return false;
        route_wheel(static_cast<QWheelEvent *>(event));
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent *>(event)->button() == Qt::RightButton) {
        // Only the backgrounds of these strips and of the list open the panel menu, never
        // the buttons and labels on them (a press they ignore reaches the strip as well).
        const QPoint global = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        // childAt returns null when no child lies under the press, which is what marks the press
        // as background.
        const bool background =
            (widget == title_strip_ || widget == tile_strip_ || widget == tools_strip_ ||
             widget == scroll_frame_ || widget == top_canvas_->viewport()) &&
            !widget->childAt(widget->mapFromGlobal(global));
        if (background) {
            // The press position in global coordinates goes on to the menu hook.
            call_or_say(*this, panel_extensions().show_panel_menu, QStringLiteral("The panel menu"),
                        global);
            return true;
        }
    }
    return false;
}

QWidget *make_floating_panel()
{
    // Shown at once; WA_DeleteOnClose ends its life when a close is accepted.
    auto *panel = new FloatingPanel;
    panel->show();
    return panel;
}

} // namespace corvane
