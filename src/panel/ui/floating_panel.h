#pragma once
// The floating panel: a small window beside the user's work with the pinned folders grouped
// by drive and project, tool buttons, tiling, search and the Re-View pane. One per tray
// process (the tray's panel slot), living on the GUI thread.

#include "core/theme.h"
#include "panel/pin_list.h"

#include <QMap>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTimer;
class QVBoxLayout;

namespace corvane {

// The header keys and the Office Templates label are part of the configuration's format.
inline constexpr const char *OFFICE_TEMPLATES_LABEL = "Office Templates";
// The least the panel can be made; wider when the strips' shortest captions need it.
inline constexpr int MIN_PANEL_WIDTH = 220;
inline constexpr int MIN_PANEL_HEIGHT = 200;

class FloatingPanel : public QWidget {
public:
    explicit FloatingPanel(QWidget *parent = nullptr);
    ~FloatingPanel() override;

    const ThemePalette &pal() const { return pal_; }
    QString theme() const { return theme_; }

    // Rebuilds the pins list from the configuration on disk.
    void populate();
    // The pins list, then the Re-View list.
    void refresh();

    // Places a companion window (search results, review) beside the panel, on screen.
    void dock(QWidget *companion, int width, int height);
    // A message that stays readable for several seconds at the foot of the panel.
    void notice(const QString &text, int ms = 6000);
    // The plain answer of a button whose feature is not part of this build.
    void not_in_build(const QString &feature);

    // Widgets of the list, for the sections other subsystems add to it.
    QPushButton *folder_button(const QString &path, const std::optional<QString> &shared_source,
                               const QString &display);
    QPushButton *section_header(const QString &text, const QString &colour, bool sub);
    // A clickable header that flips `key` in panel.collapsed_drives and rebuilds.
    QPushButton *collapsible_header(const QString &text, const QString &key, const QString &role);
    void attach_tooltip(QWidget *widget, const QString &text);
    const QMap<QString, QString> &pin_label_map() const { return pin_label_map_; }
    const QMap<QString, QString> &pinned_file_label_map() const { return file_label_map_; }

    // The folder list's actions.
    void open_folder_checked(const QString &path);
    void try_reconnect(const QString &path);
    void show_folder_context_menu(const QPoint &global_pos, const QString &path);
    void copy_paths_to_clipboard(const QStringList &paths);
    void pin_a_folder();
    void unpin_folder(const QString &path);
    void rename_pin(const QString &path, bool clear);

    bool always_on_top() const { return always_on_top_; }
    void toggle_pin();
    // Applies a topmost state to the shown window without hiding it (eye rest raises the
    // panel this way and restores the user's choice afterwards).
    void apply_topmost(bool on);
    void save_panel_state();

    QSplitter *split() const { return split_; }
    QScrollArea *pins_area() const { return top_canvas_; }
    QScrollArea *review_area() const { return bim_canvas_; }

protected:
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build_ui();
    QWidget *build_title_strip();
    QWidget *build_tile_strip();
    QWidget *build_actions_strip();
    QWidget *build_project_strip();
    QWidget *build_attach_strip();
    QWidget *build_tools_strip();
    QWidget *build_lower_pane();
    QWidget *separator();
    // `elide`: a caption that is cut with "…" when the strip is too narrow for it.
    QPushButton *strip_button(const QString &text, const QString &role, QWidget *parent,
                              bool elide = false);
    void fit_list();
    // The widest of the strips' size hints (or minimum hints).
    int strips_width(bool minimum) const;
    // Minimum size, size and place from the saved geometry text.
    void place(QString saved);
    void restore_sash();
    void save_sash();
    void check_office_templates(const Json &config);
    void on_configure();
    void route_wheel(QWheelEvent *event);
    QString style_sheet() const;

    ThemePalette pal_;
    QString theme_;
    bool always_on_top_ = false;
    bool built_ = false;
    QMap<QString, QString> pin_label_map_;
    QMap<QString, QString> file_label_map_;

    QPushButton *pin_button_ = nullptr;
    QCheckBox *eye_box_ = nullptr;
    QWidget *title_strip_ = nullptr;
    QWidget *tile_strip_ = nullptr;
    QWidget *tools_strip_ = nullptr;
    QHBoxLayout *attach_bar_ = nullptr;
    QSplitter *split_ = nullptr;
    QScrollArea *top_canvas_ = nullptr;
    QWidget *scroll_frame_ = nullptr;
    QVBoxLayout *list_ = nullptr;
    QScrollArea *bim_canvas_ = nullptr;
    QWidget *bim_inner_ = nullptr;
    std::vector<QWidget *> strips_; // every row that is not a list, for the size hints
    QTimer *geo_timer_ = nullptr;
    QPointer<QLabel> notice_;
    bool office_probe_pending_ = false;
    int pins_listener_ = 0;
};

// Builds, shows and gives the panel; the tray's panel slot calls this.
QWidget *make_floating_panel();

} // namespace corvane
