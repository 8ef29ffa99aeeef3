#include "LogAppender.h"

#include <QEvent>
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
    // texts). Said once for the document, its layout no longer works out each
    // paragraph's direction from its characters, a tenth of a line's layout.
    QTextOption option = view->document()->defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    view->document()->setDefaultTextOption(option);
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    view->verticalScrollBar()->installEventFilter(this);
    view->horizontalScrollBar()->installEventFilter(this);
}

void LogAppender::FlushBeforePainting(QObject *widget)
{
    widget->installEventFilter(this);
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
    // The edit itself sends events that flush (a scroll bar that appears, a
    // moved cursor): the lines leave the queue before they go in.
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

bool LogAppender::eventFilter(QObject *watched, QEvent *event)
{
    if (!pending.isEmpty()) {
        switch (event->type()) {
        case QEvent::UpdateRequest:
        case QEvent::Paint:
        case QEvent::Show:
        case QEvent::Resize:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::FocusIn:
        case QEvent::ContextMenu:
        case QEvent::ToolTip:
        case QEvent::InputMethodQuery:
            Flush();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
