/*
 * Gives the text of a single page directly and joins several; without pages the result is empty.
 */
#include "Knowledge/Extraction/ExtractedText.h"

#include <QStringList>

QString ExtractedText::fullText() const
{
    if (pages.size() == 1)
        return pages.front().text; // shared, not copied
    QStringList texts;
    texts.reserve(qsizetype(pages.size()));
    for (const Page& page : pages)
        texts.append(page.text);
    return texts.join(QStringLiteral("\n\n"));
}
