#ifndef LOGAPPENDER_H
#define LOGAPPENDER_H

#include <QColor>
#include <QObject>
#include <QString>
#include <QVector>

class QTextBrowser;

// Appends coloured lines to a log view in batches. Every line that goes into
// the document costs a layout and a resize of the scroll range; during a check
// that is four lines a block, hundreds a second, while the view is painted at
// most 25 times a second. So lines wait here and enter the document in one
// edit just before anything can show or use them: before the view or a widget
// around it is painted, before the operator touches it, and whenever the owner
// asks (Flush). The document then holds exactly what one append per line
// would have made: the same text and colours, each line a paragraph, and the
// view's text colour that of the last line.
class LogAppender : public QObject
{
    Q_OBJECT

public:
    explicit LogAppender(QTextBrowser *view);

    void Append(const QColor &colour, const QString &line);
    // Empties the view, waiting lines included.
    void Clear();
    void Flush();
    bool HasPending() const { return !pending.isEmpty(); }

    // Flush before this widget (an ancestor of the view) is painted.
    void FlushBeforePainting(QObject *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Line
    {
        QColor colour;
        QString text;
    };

    QTextBrowser *view;
    QVector<Line> pending;
};

#endif // LOGAPPENDER_H
