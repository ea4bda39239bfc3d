/*
 * Puts a Drop button on the panel's attachment bar and keeps its label showing how many items wait
 * in the inbox. DropButton is a QObject child of the panel, so it is destroyed with it; a 5-second
 * timer re-reads the configuration and has ReachabilityService count the inbox off the GUI thread.
 * flash_drop_button, callable from any thread, posts to the GUI thread, finds the button by object
 * name and refreshes it, flashing once the count is shown.
 */
#include "drop/ui/drop_button.h"

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/reachability.h"
#include "core/ui/eliding_button.h"
#include "drop/layout.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/panel_slot.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace corvane {

namespace {

inline constexpr int CHECK_MS = 5000;
inline constexpr int FLASH_STEP_MS = 500;

class DropButton : public QObject {
public:
    // Parented to the panel, which owns and deletes it.
    DropButton(FloatingPanel &panel, QHBoxLayout *bar) : QObject(&panel), panel_(&panel), bar_(bar)
    {
        setObjectName(QStringLiteral("drop-button"));
        check_.setInterval(CHECK_MS);
        connect(&check_, &QTimer::timeout, this, [this] { refresh(); });
        check_.start();
        flash_timer_.setSingleShot(true);
        connect(&flash_timer_, &QTimer::timeout, this, [this] { flash_step(); });
        // The first refresh runs at once, so the button need not wait for the timer.
        refresh();
    }

    // Reads the configuration, then counts the inbox off the GUI thread (it is on a share)
    // and shows the answer; a share that does not answer keeps the last count.
    void refresh(bool then_flash = false)
    {
        try {
            const std::optional<DropRecord> record = drop_record(load_config());
            // Without a record or with a blank root the button is removed; button_ is a QPointer,
            // so it becomes null and a later refresh with a record makes a new one.
            if (!record || record->root.trimmed().isEmpty()) {
                delete button_;
                return;
            }
            if (!button_)
                make_button();
            const QString inbox = record->inbox;
            // this is passed as the call's context; the count is read on another thread and the
            // answer handled in the lambda below.
            ReachabilityService::instance().run<int>(
                inbox, this, [inbox] { return count_shortcut_files(inbox); },
                [this, then_flash](std::optional<int> count) {
                    if (count)
                        count_ = *count;
                    label();
                    // The flash starts only after the new count is on the label.
                    if (then_flash)
                        start_flash();
                },
                0);
        } catch (const std::exception &e) {
            log(QStringLiteral("_refresh_drop_button error: ") + QString::fromUtf8(e.what()));
        }
    }

    void flash() { refresh(true); }

private:
    void make_button()
    {
        const ThemePalette &pal = panel_->pal();
        // It shares the strip with "Save Email Attachments": both give way, neither is cut.
        button_ = new ElidingButton(QString());
        button_->setFlat(true);
        button_->setCursor(Qt::PointingHandCursor);
        button_->setFocusPolicy(Qt::NoFocus);
        button_->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; background-color: %2; "
                           "font-weight: bold; font-size: 8pt; border: none; "
                           "text-align: right; padding: 2px 1px; margin: 0 8px; }"
                           "QPushButton:hover { background-color: %3; }")
                .arg(pal.green, pal.header_bg, pal.subheader_bg));
        // A click starts another process with "--received"; a failure to spawn is only logged.
        connect(button_, &QPushButton::clicked, this, [] {
            try {
                spawn_corvane({QStringLiteral("--received")});
            } catch (const std::exception &e) {
                log(QStringLiteral("spawn_corvane error: ") + QString::fromUtf8(e.what()));
            }
        });
        // The layout reparents the button into the bar's widget, which then owns it.
        bar_->addWidget(button_);
        label();
    }

    void label()
    {
        // A count of zero shows the label without a number.
        if (button_)
            button_->setText(count_ > 0 ? QStringLiteral("📂  Corvane Drop (%1)  ").arg(count_)
                                        : QStringLiteral("📂  Corvane Drop  "));
    }

    void start_flash()
    {
        if (!button_)
            return;
        // A flash already running also restarts from step 0; the timer's next start replaces its
        // pending timeout.
        step_ = 0; // a new flash starts again from its first step
        flash_step();
    }

    void flash_step()
    {
        try {
            // Six steps: even ones show green with black text, odd ones the normal colors, so step
            // 5 leaves the button looking as make_button set it.
            if (!button_ || step_ >= 6)
                return;
            const ThemePalette &pal = panel_->pal();
            const QString bg = step_ % 2 == 0 ? pal.green : pal.header_bg;
            const QString fg = step_ % 2 == 0 ? QStringLiteral("#000000") : pal.green;
            button_->setStyleSheet(
                QStringLiteral("QPushButton { color: %1; background-color: %2; font-weight: bold; "
                               "font-size: 8pt; border: none; text-align: right; "
                               "padding: 2px 1px; margin: 0 8px; }"
                               "QPushButton:hover { background-color: %3; }")
                    .arg(fg, bg, pal.subheader_bg));
            // The timer is re-armed only while steps remain.
            if (++step_ < 6)
                flash_timer_.start(FLASH_STEP_MS);
        } catch (const std::exception &e) {
            log(QStringLiteral("_do_flash_drop_button error: ") + QString::fromUtf8(e.what()));
        }
    }

    QPointer<FloatingPanel> panel_;
    QHBoxLayout *bar_;
    QPointer<QPushButton> button_;
    QTimer check_;
    QTimer flash_timer_;
    int count_ = 0;
    int step_ = 0;
};

} // namespace

void start_drop_button(FloatingPanel &panel, QHBoxLayout *attach_bar)
{
    // Not leaked: the panel, as parent, deletes it.
    new DropButton(panel, attach_bar);
}

void flash_drop_button()
{
    // Without an application there is no GUI thread to post to.
    if (!qApp)
        return;
    // The panel lives on the GUI thread: find it there, never through a pointer taken here.
    const bool posted = QMetaObject::invokeMethod(
        qApp,
        [] {
            // Runs on the GUI thread, so the panel and the button are looked up there and never
            // reached through a pointer from the calling thread.
            if (QWidget *panel = current_panel())
                // No Q_OBJECT here, so findChild<DropButton *> would match any QObject.
                if (auto *button = dynamic_cast<DropButton *>(
                        panel->findChild<QObject *>(QStringLiteral("drop-button"))))
                    button->flash();
        },
        Qt::QueuedConnection);
    // invokeMethod returns false when the call could not be queued.
    if (!posted)
        log(QStringLiteral("_flash_drop_button marshal error: cannot post to the GUI thread"));
}

} // namespace corvane
