/*
 * Enforces the cap on extracted text and words the error for it.
 */
#include "Knowledge/Extraction/TextLimit.h"

#include "Knowledge/Extraction/ExtractionError.h"

void TextLimit::check(qsizetype length) const
{
    if (length > maxCharacters)
        throw tooLong();
}

ExtractionError TextLimit::tooLong() const
{
    constexpr qsizetype million = 1'000'000;
    // Whole millions are shortened: 64000000 reads "64 million", while 1500000 stays "1500000".
    // The first test keeps 0 from becoming "0 million".
    const QString amount = maxCharacters >= million && maxCharacters % million == 0
                               ? QStringLiteral("%1 million").arg(maxCharacters / million)
                               : QString::number(maxCharacters);
    return ExtractionError::unreadable(QStringLiteral("the text is longer than %1 characters").arg(amount));
}
