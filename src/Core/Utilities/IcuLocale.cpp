/*
 * Converts a Qt locale to an ICU id through its BCP 47 tag, falling back to Qt's own locale name.
 */
#include "Core/Utilities/IcuLocale.h"

#include <unicode/uloc.h>

QByteArray icuLocaleID(const QLocale& locale)
{
    if (locale.language() == QLocale::C)
        return QByteArrayLiteral("en_US_POSIX");
    const QByteArray tag = locale.bcp47Name().toLatin1();
    char id[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode error = U_ZERO_ERROR;
    uloc_forLanguageTag(tag.constData(), id, sizeof id, nullptr, &error);
    // An empty id would select ICU's root locale, so it counts as a failure.
    if (U_FAILURE(error) || id[0] == '\0')
        return locale.name().toLatin1();
    return QByteArray(id);
}
