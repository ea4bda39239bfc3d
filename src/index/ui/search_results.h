#pragma once
// The "Corvane Search" window: a heading, then one two-line row per result (name, then the
// folder that holds it). A click opens the file; the right-click menu opens, reveals or
// pins it. Launchers and shortcut files are revealed, never run.

#include "core/theme.h"
#include "core/ui/row_list.h"
#include "index/file_index.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QListView;
class QMenu;

namespace corvane {

class SearchResultsWindow : public QWidget {
public:
    SearchResultsWindow(const ThemePalette &pal, QWidget *parent);

    // Nothing for `rows` means the search failed.
    void show_rows(const QString &label, const std::optional<std::vector<SearchRow>> &rows);

    // Pins a result's file, or its folder.
    std::function<void(const QString &path, bool folder)> on_pin;

    QString heading() const;
    QString note() const;
    int row_count() const;
    QString row_path(int row) const;
    QListView *list() const { return list_; }
    // The menu of a row (built, not shown), and the actions behind it.
    QMenu *row_menu(int row);
    void open_row(int row);
    void reveal_row(int row);

private:
    ThemePalette pal_;
    QLabel *heading_ = nullptr;
    QLabel *note_ = nullptr;
    QListView *list_ = nullptr;
    RowListModel<SearchRow> *model_ = nullptr;
};

} // namespace corvane
