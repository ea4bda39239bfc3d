#include "core/ui/theme_ui.h"

#include <QFontDatabase>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

namespace corvane {

QFont ui_font(double point_size, bool bold)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(point_size);
    font.setBold(bold);
    return font;
}

QFont mono_font(double point_size)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(point_size);
    return font;
}

QWidget *styled_body(QWidget *window, const QString &style_sheet)
{
    auto *body = new QWidget(window);
    body->setObjectName(QStringLiteral("body"));
    body->setAttribute(Qt::WA_StyledBackground);
    body->setStyleSheet(style_sheet);
    auto *frame = new QVBoxLayout(window);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(body);
    return body;
}

QString colours(const QString &fg, const QString &bg)
{
    return QStringLiteral("color: %1; background-color: %2;").arg(fg, bg);
}

QString scroll_bar_style(const QString &handle, const QString &hover)
{
    // Thin, on whatever the list behind it shows, without arrows; the handle stands out from
    // the list (3:1 at least) so that a list that scrolls looks like one.
    return QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                          "QScrollBar:horizontal { background: transparent; height: 8px; "
                          "margin: 0; }"
                          "QScrollBar::handle:vertical { background: %1; min-height: 24px; "
                          "border-radius: 3px; margin: 1px; }"
                          "QScrollBar::handle:horizontal { background: %1; min-width: 24px; "
                          "border-radius: 3px; margin: 1px; }"
                          "QScrollBar::handle:hover { background: %2; }"
                          "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
                          "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        .arg(handle, hover);
}

QString check_box_style(const ThemePalette &pal)
{
    // Drawn by the sheet, not the style: the desktop style's tick takes the text colour and
    // its box the base colour, which gave a light grey tick on white in the dark themes.
    const CheckBoxLook look = check_box_look(pal);
    return QStringLiteral("QCheckBox::indicator, QAbstractItemView::indicator { width: 12px; "
                          "height: 12px; border: 1px solid %1; border-radius: 2px; "
                          "background-color: %2; }"
                          "QCheckBox::indicator:hover, QAbstractItemView::indicator:hover "
                          "{ border-color: %4; }"
                          "QCheckBox::indicator:checked, QAbstractItemView::indicator:checked "
                          "{ border-color: %3; background-color: %3; "
                          "image: url(:/corvane/tick.svg); }")
        .arg(look.border, look.fill, look.checked_fill, pal.fg);
}

QString theme_style_sheet(const ThemePalette &p)
{
    // Selectors stay generic so that widgets styled individually keep their own colours.
    // Dialogs opened over a themed window (message boxes, choosers) take its text colours
    // through this sheet, so they take its background too: else light text on a light box.
    return QStringLiteral("QDialog { background-color: %5; }"
                          "QToolTip { color: %1; background-color: %2; border: 1px solid %3; }"
                          "QMenu { color: %1; background-color: %2; border: 1px solid %3; }"
                          "QMenu::item:selected { color: #000000; background-color: %4; }"
                          "QMenu::separator { height: 1px; background: %3; margin: 3px 6px; }"
                          "QLineEdit, QComboBox, QSpinBox, QPlainTextEdit, QTextEdit, QListView, "
                          "QTreeView { color: %1; background-color: %5; border: 1px solid %3; "
                          "selection-background-color: %4; selection-color: #000000; }"
                          "QComboBox QAbstractItemView { color: %1; background-color: %2; }"
                          "QPushButton { color: %1; background-color: %2; border: 1px solid %3; "
                          "padding: 3px 10px; }"
                          "QPushButton:hover { background-color: %6; }"
                          "QPushButton:disabled { color: %7; }"
                          "QPushButton[flat=\"true\"] { border: none; }"
                          "QCheckBox, QRadioButton, QLabel { color: %1; }"
                          "QProgressBar { border: 1px solid %3; background-color: %5; color: %1; "
                          "text-align: center; }"
                          "QProgressBar::chunk { background-color: %8; }"
                          // A list area inside a themed window is themed too, not the
                          // desktop's grey behind a dark window's rows.
                          "QScrollArea, QScrollArea > QWidget#qt_scrollarea_viewport, "
                          "QScrollArea > QWidget#qt_scrollarea_viewport > QWidget "
                          "{ background-color: %5; }")
               .arg(p.fg, p.btn_bg, p.sep, p.orange, p.bg, p.btn_hover, p.fg_muted, p.green) +
           scroll_bar_style(p.fg_muted, p.fg) + check_box_style(p);
}

void apply_theme(QWidget *window, const ThemePalette &p, bool with_alpha)
{
    if (!window)
        return;
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, QColor(p.bg));
    pal.setColor(QPalette::WindowText, QColor(p.fg));
    pal.setColor(QPalette::Base, QColor(p.bg));
    pal.setColor(QPalette::AlternateBase, QColor(p.header_bg));
    pal.setColor(QPalette::Text, QColor(p.fg));
    pal.setColor(QPalette::Button, QColor(p.btn_bg));
    pal.setColor(QPalette::ButtonText, QColor(p.fg));
    pal.setColor(QPalette::Highlight, QColor(p.orange));
    pal.setColor(QPalette::HighlightedText, QColor("#000000"));
    pal.setColor(QPalette::ToolTipBase, QColor(p.btn_bg));
    pal.setColor(QPalette::ToolTipText, QColor(p.fg));
    pal.setColor(QPalette::PlaceholderText, QColor(p.fg_muted));
    pal.setColor(QPalette::Disabled, QPalette::Text, QColor(p.fg_muted));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(p.fg_muted));
    pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(p.fg_muted));
    window->setPalette(pal);
    window->setAutoFillBackground(true);
    window->setFont(ui_font(9));
    window->setStyleSheet(theme_style_sheet(p));
    if (with_alpha)
        window->setWindowOpacity(p.alpha);
}

} // namespace corvane
