#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

// The shared vocabulary of the knowledge graph: the entity and relationship
// types, the names too vague to be entities, and the one name normalisation that
// every graph key uses. Pure and safe from any thread.
namespace GraphVocabulary {

// "Person", "Feature", "Module", "Technology", "API", "Issue", "Task", in this order.
const QStringList& entityTypes();
// "HAS_FEATURE", "USES_TECHNOLOGY", … the ten relationship types, in their order.
const QStringList& relationshipTypes();
// Normalised names that are never entities ("user", "system", "api" …).
const QSet<QString>& genericNames();

// The graph key of a name: lower case, runs of white space and line breaks made
// one blank, punctuation and white space trimmed at both ends ("  Payment
// Service " → "payment service", "(Billing API)!" → "billing api", ".NET" →
// "net"); punctuation inside stays ("node.js"), symbols stay ("c++").
QString normalize(QStringView name);

// Whether a normalised name may be an entity: 2 to 80 characters and not generic.
bool isStorableName(const QString& normalized);

} // namespace GraphVocabulary
