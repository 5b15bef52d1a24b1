#include "Knowledge/Extraction/PdfReader.h"

#include "Knowledge/Extraction/ExtractionError.h"

#include <poppler-qt6.h>

#include <mutex>

namespace {

void ignoreLibraryMessage(const QString&, const QVariant&) { }

void silenceLibrary()
{
    // One damaged file makes Poppler print thousands of lines; the caller gets
    // an error of its own instead.
    static std::once_flag once;
    std::call_once(once, [] { Poppler::setDebugErrorFunction(ignoreLibraryMessage, QVariant()); });
}

} // namespace

namespace PdfReader {

std::vector<ExtractedText::Page> pages(const QByteArray& data, const TextLimit& limit)
{
    silenceLibrary();
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(data);
    if (!document)
        throw ExtractionError::unreadable(QStringLiteral("not a valid PDF"));
    // Asked first: a locked document must not be asked anything else.
    if (document->isLocked())
        throw ExtractionError::passwordProtected();

    std::vector<ExtractedText::Page> pages;
    qsizetype length = 0;
    const int count = document->numPages();
    for (int index = 0; index < count; ++index) {
        const std::unique_ptr<Poppler::Page> page = document->page(index);
        if (!page)
            continue;
        QString text = page->text(QRectF());
        length += text.size();
        limit.check(length);
        if (!text.isEmpty())
            pages.push_back({index + 1, std::move(text)});
    }
    return pages;
}

} // namespace PdfReader
