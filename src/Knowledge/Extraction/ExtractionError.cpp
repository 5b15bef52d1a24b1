/*
 * Builds errors through named factories, each pairing a kind with its user-facing sentence, which
 * the private constructor passes to the base class.
 */
#include "Knowledge/Extraction/ExtractionError.h"

ExtractionError::ExtractionError(Kind kind, QString reason, QString description)
    : DescribedError(std::move(description))
    , m_kind(kind)
    , m_reason(std::move(reason))
{
}

ExtractionError ExtractionError::unreadable(const QString& reason)
{
    // The bare reason is kept apart from the sentence, so rebuilding the error from it adds the
    // prefix only once.
    return {Kind::unreadable, reason, QStringLiteral("Could not read the file: ") + reason};
}

ExtractionError ExtractionError::binary()
{
    return {Kind::binary, {}, QStringLiteral("The file looks like binary data, not text.")};
}

ExtractionError ExtractionError::empty()
{
    return {Kind::empty, {}, QStringLiteral("No text found (a scanned PDF needs OCR, which is not supported yet).")};
}

ExtractionError ExtractionError::passwordProtected()
{
    return {Kind::passwordProtected, {}, QStringLiteral("The PDF is password-protected.")};
}
