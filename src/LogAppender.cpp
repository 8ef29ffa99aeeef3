#include "LogAppender.h"

#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

LogAppender::LogAppender(QTextBrowser *view) : QObject(view), view(view)
{
    // Every line of the log reads left to right (times, numbers, hex, Russian
    // texts). Said once for the document, its layout need not work out each
    // paragraph's direction from its characters.
    QTextOption option = view->document()->defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    view->document()->setDefaultTextOption(option);
}

void LogAppender::Append(const QColor &colour, const QString &line)
{
    pending.append(Line{colour, line});
}

void LogAppender::Clear()
{
    // The view's colour is the last line's, as if each had been appended.
    if (!pending.isEmpty())
        view->setTextColor(pending.last().colour);
    pending.clear();
    view->clear();
}

void LogAppender::Flush()
{
    if (pending.isEmpty())
        return;
    QVector<Line> lines;
    lines.swap(pending);
    QScrollBar *bar = view->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    QTextDocument *document = view->document();

    // What the view's own append gives each line: a new paragraph in the
    // view's current character format with the line's colour.
    QTextCharFormat format = view->currentCharFormat();
    QTextCursor cursor(document);
    // Inside an edit block the cursor skips the layout work of its moves.
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    for (const Line &line : qAsConst(lines)) {
        format.setForeground(line.colour);
        if (!document->isEmpty())
            cursor.insertBlock(QTextBlockFormat(), format);
        else
            cursor.setCharFormat(format);
        cursor.insertText(line.text, format);
    }
    cursor.endEditBlock();

    view->setTextColor(lines.last().colour);
    if (atBottom)
        bar->setValue(bar->maximum());
}
