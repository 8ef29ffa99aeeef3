#include "LogAppender.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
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
    keptFirst = keptEnd = 0;
    view->clear();
}

void LogAppender::Flush()
{
    Flush(pending.size());
}

void LogAppender::Flush(int maxLines)
{
    if (pending.isEmpty())
        return;
    QVector<Line> lines;
    const int visible = VisibleLines();
    const bool last = pending.size() <= maxLines + visible;
    if (last) {
        lines.swap(pending);
    } else {
        lines = pending.mid(0, maxLines);
        pending.remove(0, maxLines);
    }
    QScrollBar *bar = view->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    QTextDocument *document = view->document();
    ReleaseKeptGlyphs();
    // The last lines are laid out now and painted right after: their layouts
    // keep the shaped glyphs for that paint instead of shaping them again.
    // Lines that more lines follow are not painted before those come in.
    const int firstKept = last && atBottom ? document->blockCount() + lines.size() - visible
                                           : document->blockCount() + lines.size();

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
        if (cursor.blockNumber() >= firstKept)
            cursor.block().layout()->setCacheEnabled(true);
    }
    cursor.endEditBlock();
    keptEnd = document->blockCount();
    keptFirst = qMax(firstKept, keptEnd - lines.size());

    view->setTextColor(lines.last().colour);
    if (atBottom)
        bar->setValue(bar->maximum());
}

int LogAppender::VisibleLines() const
{
    return view->viewport()->height() /
               qMax(1, QFontMetrics(view->document()->defaultFont()).lineSpacing()) +
           2;
}

void LogAppender::ReleaseKeptGlyphs()
{
    if (keptFirst >= keptEnd)
        return;
    // A layout without its cache drops the shaped glyphs when it is drawn;
    // drawn nowhere (the clip lies above its first line), it only drops them.
    QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    QTextDocument *document = view->document();
    for (QTextBlock block = document->findBlockByNumber(keptFirst);
         block.isValid() && block.blockNumber() < keptEnd; block = block.next()) {
        QTextLayout *layout = block.layout();
        layout->setCacheEnabled(false);
        layout->draw(&painter, -layout->position(), {}, QRectF(0, -2, 1, 1));
    }
    keptFirst = keptEnd = 0;
}
