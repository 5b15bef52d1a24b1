#include "Knowledge/Extraction/ExtractedText.h"

#include <QStringList>

QString ExtractedText::fullText() const
{
    QStringList texts;
    texts.reserve(qsizetype(pages.size()));
    for (const Page& page : pages)
        texts.append(page.text);
    return texts.join(QStringLiteral("\n\n"));
}
