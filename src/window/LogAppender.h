#ifndef LOGAPPENDER_H
#define LOGAPPENDER_H

#include <QColor>
#include <QObject>
#include <QString>
#include <QVector>

class QTextBrowser;

// Appends coloured lines to a log view in batches. Every line that enters the
// document is laid out and resizes the scroll range, while a running check
// logs hundreds of lines a second and the view is painted far less often. So
// lines wait here and enter the document in one edit when the owner flushes.
//
// Lines wait only while the view's painting is paused. The owner flushes
// before anything that reads the log (a stop, a fault box, a clear) and
// before it lets the view paint again; while blocks flow that paint may come
// one block after the flush, and the lines logged in between wait for the
// next paint with painting paused again.
//
// A flush leaves the document as one setTextColor + append per line would
// have made it: the same text and colours, each line a paragraph, and the
// view's text colour that of the last line.
//
// Qt's text layouts drop their shaped glyphs once laid out, so a line would be
// shaped again when it is painted. The lines a flush puts on screen keep them
// for the paint that follows, until the next flush lets them go: a log of
// thousands of lines keeps at most a screenful.
class LogAppender : public QObject
{
    Q_OBJECT

public:
    explicit LogAppender(QTextBrowser *view);

    void Append(const QColor &colour, const QString &line);
    // Empties the view, waiting lines included.
    void Clear();
    void Flush();
    // Brings in the oldest maxLines waiting lines, or all of them when no more
    // than a screenful would be left: the last part keeps the glyphs of what
    // is then on screen.
    void Flush(int maxLines);
    bool HasPending() const { return !pending.isEmpty(); }

private:
    struct Line
    {
        QColor colour;
        QString text;
    };

    // How many of the last lines can be on screen at once.
    int VisibleLines() const;
    void ReleaseKeptGlyphs();

    QTextBrowser *view;
    QVector<Line> pending;
    // Block numbers of the lines whose shaped glyphs are kept for painting.
    int keptFirst = 0;
    int keptEnd = 0;
};

#endif // LOGAPPENDER_H
