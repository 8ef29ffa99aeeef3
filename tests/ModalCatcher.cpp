#include "ModalCatcher.h"

#include "SettingsDialogComPort.h"
#include "Spin.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>

namespace {
// Tests must never open a real port of the machine: unless a test names its
// own pseudo-terminals, the port dialog lists nothing.
const bool noSystemPorts = [] {
    PortList::SetSource([] { return QVector<PortList::Port>(); });
    return true;
}();
} // namespace

ModalCatcher::ModalCatcher(QObject *parent) : QObject(parent)
{
    defaultAnswer = pressEscape();
    pollTimer.setInterval(5);
    connect(&pollTimer, &QTimer::timeout, this, &ModalCatcher::Poll);
    pollTimer.start();
}

ModalCatcher::~ModalCatcher() = default;

ModalCatcher::Answer ModalCatcher::clickButton(const QString &text)
{
    return [text](QWidget *box) {
        const auto buttons = box->findChildren<QAbstractButton *>();
        for (QAbstractButton *button : buttons) {
            if (button->text() == text) {
                button->click();
                return;
            }
        }
        qWarning("ModalCatcher: no button '%s'", qPrintable(text));
    };
}

ModalCatcher::Answer ModalCatcher::pressEscape()
{
    return [](QWidget *box) { QTest::keyClick(box, Qt::Key_Escape); };
}

ModalCatcher::Answer ModalCatcher::closeWindow()
{
    return [](QWidget *box) { box->close(); };
}

ModalCatcher::Answer ModalCatcher::leaveOpen()
{
    return Answer();
}

bool ModalCatcher::waitForCount(int n, int timeoutMs)
{
    return SpinUntil([this, n] { return caught.size() >= n; }, timeoutMs);
}

void ModalCatcher::Poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || seen.contains(modal) || !modal->isVisible())
        return;
    seen.insert(modal);
    // Forget the pointer when the box goes, so a new box at the same address counts.
    connect(modal, &QObject::destroyed, this, [this, modal] { seen.remove(modal); });
    if (auto *dialog = qobject_cast<QDialog *>(modal))
        connect(dialog, &QDialog::finished, this, [this, modal] { seen.remove(modal); });

    CaughtBox box;
    box.className = QString::fromLatin1(modal->metaObject()->className());
    box.title = modal->windowTitle();
    box.hasParent = modal->parent() != nullptr;
    box.widgetThread = modal->thread();
    box.seenOnThread = QThread::currentThread();
    if (auto *message = qobject_cast<QMessageBox *>(modal)) {
        box.text = message->text();
        box.icon = message->icon();
        box.standardButtons = message->standardButtons();
        // Grouped by role, then in the order of adding.
        const QList<QAbstractButton *> buttons = message->buttons();
        for (QAbstractButton *button : buttons)
            box.buttons << button->text();
        if (message->defaultButton())
            box.defaultButton = message->defaultButton()->text();
        if (message->escapeButton())
            box.escapeButton = message->escapeButton()->text();
    } else {
        const auto buttons = modal->findChildren<QAbstractButton *>();
        for (QAbstractButton *button : buttons)
            box.buttons << button->text();
    }
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window != modal && window->isVisible())
            box.visibleTopLevels << QString::fromLatin1(window->metaObject()->className());
    }
    caught.append(box);

    const Answer answer = answers.isEmpty() ? defaultAnswer : answers.takeFirst();
    if (!answer) {
        lastLeftOpen = modal;
        return;
    }
    // Answer from an event of its own: an answer that opens the next box at once
    // (a click that leads to a warning) must not block this poll from seeing it.
    QPointer<QWidget> target(modal);
    QTimer::singleShot(0, this, [target, answer] {
        if (target)
            answer(target);
    });
}
