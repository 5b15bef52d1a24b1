#pragma once

#include "Persistence/Database/Database.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// A project's knowledge written through the repositories, for search tests and
// benchmarks: documents of every kind with chunks, hand-made 8-dimension vectors
// and graph rows (entities, relationships, mentions) whose every value is known,
// so that search results can be worked out by hand. Blocks the calling thread's
// event loop while it writes (`await`).
namespace KnowledgeCorpus {

inline constexpr int dimensions = 8;

struct Corpus {
    QString projectID;
    QString otherProjectID; // holds one chunk that matches everything; never found
    QString model;          // the embedding model of the stored vectors
    QDateTime meetingDate;  // creation time of the meeting document
    QHash<QString, QString> chunks;   // label ("B1", "M1", "F07" …) → chunk id
    QHash<QString, QString> entities; // name → entity id
    QHash<QString, QString> labels;   // chunk id → label
};

// The small corpus. Chunks, in storage order (each with its document, kind and
// vector; e0 … e7 are the unit axes):
//   B1, B2   "Money-flows.md" (markdown)    B1 e0 "Refunds" · B2 e7 "Invoices"
//   C1       "AuthService.kt" (code)        e1, lines 1–3
//   P1, P2   "Guide.pdf" (pdf)              P1 e3 p. 3 · P2 0.6 e3 + 0.8 e7 p. 4
//   M1       "Weekly sync" (meeting)        0.8 e0 + 0.6 e4, created at `meetingDate`
//   R1       "Use Stripe" (record)          e5, section "Decision: Use Stripe"
//   R2       "Use PayPal" (record)          0.8 e5 + 0.6 e6, section "Decision: Use PayPal (Superseded)"
//   R3       "Migrate ledger" (record)      e6, section "Action item (Done)"
//   N1       "নোট.md" (markdown, Bangla)     0.96 e0 + 0.28 e5
//   S1       "Search.md"                    e2
//   K1       "Cache.md"                     0.6 e1 + 0.8 e6
//   T1       "Costs.csv" (table)            0.8 e7 + 0.6 e3
//   D1       "settings.json" (data)         0.6 e4 + 0.8 e7
//   F01…F40  "Services.md", no vectors     "ServiceNN settles one payment batch."
// Entities (storage order): Billing Gateway (mentioned in B1), Stripe (R1, R2),
// রিনা (M1), বিলিং (N1), Ledger Hub (none), Service01 … Service40 (F01 … F40),
// Billing API (B2), and a rejected "refunds" (M1).
// Relationships: Billing Gateway USES_TECHNOLOGY Stripe (approved, 0.8,
// Money-flows.md); রিনা RESPONSIBLE_FOR Billing Gateway (proposed, 0.7, Weekly
// sync); Ledger Hub DEPENDS_ON Service01 … Service40 (auto, 0.9, Services.md);
// Stripe INTEGRATES_WITH Billing API (rejected, 0.95).
Corpus build(const std::shared_ptr<Database>& db, const QDateTime& meetingDate);

// The vector of a chunk of the small corpus, by label.
std::vector<float> vector(const QString& label);

// A generated corpus of the given size in one project, for benchmarks: chunks of
// generated English text in documents of 100 chunks, each with a random unit
// vector of `dimensions` values (fixed seed), `entities` entities each mentioned
// by a few chunks and `relationships` relationships between random entities.
// Entity i is named "Entity<i>"; the words of the generated text come from a
// fixed list of 2,000 made-up words "w0" … so that any word can be searched.
struct Scale {
    int chunks = 100000;
    int dimensions = 1536;
    int entities = 5000;
    int relationships = 20000;
};
Corpus generate(const std::shared_ptr<Database>& db, const Scale& scale, const QString& model);

} // namespace KnowledgeCorpus
