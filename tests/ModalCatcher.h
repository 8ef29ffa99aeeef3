#ifndef MODALCATCHER_H
#define MODALCATCHER_H

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>

class QThread;
class QWidget;

// What a modal box looked like when it opened.
struct CaughtBox
{
    QString className; // "QMessageBox", "SettingsDialogComPort", ...
    QString title;
    QString text;          // QMessageBox::text(); empty for other dialogs
    QStringList buttons;   // button texts, in the box's order
    QString defaultButton; // QMessageBox only; empty when none
    QString escapeButton;  // QMessageBox only; empty when none
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons standardButtons;
    bool hasParent = false;
    QThread *widgetThread = nullptr; // thread the box object belongs to
    QThread *seenOnThread = nullptr; // thread that ran the modal loop
    QStringList visibleTopLevels;    // class names of other visible windows then
};

// Catches every modal box (QMessageBox, QDialog) as it opens, records it and
// answers it, so code under test that calls exec() returns. Answers are taken
// from a queue in order; with the queue empty the default answer is used.
class ModalCatcher : public QObject
{
    Q_OBJECT

public:
    using Answer = std::function<void(QWidget *)>;

    explicit ModalCatcher(QObject *parent = nullptr);
    ~ModalCatcher() override;

    void enqueue(const Answer &answer) { answers.append(answer); }
    void setDefaultAnswer(const Answer &answer) { defaultAnswer = answer; }

    // Ready-made answers.
    static Answer clickButton(const QString &text);
    static Answer pressEscape();
    static Answer closeWindow();
    static Answer leaveOpen(); // record only; the test answers it itself

    const QList<CaughtBox> &boxes() const { return caught; }
    int count() const { return caught.size(); }
    void clear() { caught.clear(); }

    // Spins the event loop until at least n boxes were caught.
    bool waitForCount(int n, int timeoutMs = 5000);

    // The box that is open and was left open by leaveOpen(), if any.
    QWidget *openBox() const { return lastLeftOpen; }

private:
    void Poll();

    QTimer pollTimer;
    QList<Answer> answers;
    Answer defaultAnswer;
    QList<CaughtBox> caught;
    QSet<QWidget *> seen;
    QPointer<QWidget> lastLeftOpen;
};

#endif // MODALCATCHER_H
