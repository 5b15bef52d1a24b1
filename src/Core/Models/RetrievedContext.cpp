/*
 * Collects the ids of the sources into a set, where a repeated id counts once.
 */
#include "Core/Models/RetrievedContext.h"

QSet<QString> RetrievedContext::sourceIDs() const
{
    QSet<QString> ids;
    ids.reserve(qsizetype(sources.size()));
    for (const Source& source : sources)
        ids.insert(source.id);
    return ids;
}
