/*
 * Builds the Knowledge page and keeps its stored-vector count current. The rows above the storage
 * section are tied to preferences while the page is built and need no further code here. The count
 * instead comes from the knowledge store through coroutines, started when the page is shown and
 * again after a clear. A generation number settles overlapping reads, and one method turns the
 * count into the label's text and the button's state. Since the page can be deleted during a wait,
 * each coroutine checks a QPointer before touching members again.
 */
#include "Features/Settings/KnowledgeSettings.h"

#include "Core/Configuration/AppPreferences.h"
#include "Features/Knowledge/KnowledgeStore.h"
#include "Features/Settings/SettingsBinding.h"
#include "Features/Settings/SettingsEnvironment.h"
#include "Features/Settings/SettingsForm.h"
#include "UI/DesignSystem/Confirmation.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

// Both references must outlive the page: the bindings' handlers keep using the preferences, and
// the coroutines ask the environment for the store on each run.
KnowledgeSettings::KnowledgeSettings(AppPreferences& preferences, SettingsEnvironment& environment, QWidget* parent)
    : QWidget(parent)
    , m_environment(environment)
{
    using P = AppPreferences;
    // The leading space separates number and unit: with the prefix set below, 800 reads “~800
    // tokens”.
    const QString tokens = QStringLiteral(" tokens");
    auto* column = SettingsForm::makePage(this);

    auto* embeddings = SettingsForm::addSection(
        column, QStringLiteral("Embeddings"),
        QStringLiteral("Changing the model needs a re-index (project ⋯ → Re-index All); vectors from different models "
                       "are never mixed."));
    embeddings->addRow(QStringLiteral("Provider"), new QLabel(QStringLiteral("OpenAI"), this));
    embeddings->addRow(QStringLiteral("Embedding model"),
                       SettingsBinding::textField(this, "embeddingModel", preferences, &P::embeddingModel,
                                                  &P::setEmbeddingModel, &P::embeddingModelChanged));

    auto* chunking = SettingsForm::addSection(column, QStringLiteral("Chunking"));
    // A stored value outside 200…1500 is shown clamped but not written back, because the box takes
    // its first value before its change handler is connected: a stored 100 shows as 200 and stays
    // 100 until the user changes the box.
    QSpinBox* target = SettingsBinding::stepper(this, "chunkTargetTokens", 200, 1500, 50, tokens, preferences,
                                                &P::chunkTargetTokens, &P::setChunkTargetTokens,
                                                &P::chunkTargetTokensChanged);
    target->setPrefix(QStringLiteral("~"));
    chunking->addRow(QStringLiteral("Target chunk size"), target);
    QSpinBox* overlap = SettingsBinding::stepper(this, "chunkOverlapTokens", 0, 300, 10, tokens, preferences,
                                                 &P::chunkOverlapTokens, &P::setChunkOverlapTokens,
                                                 &P::chunkOverlapTokensChanged);
    overlap->setPrefix(QStringLiteral("~"));
    chunking->addRow(QStringLiteral("Overlap"), overlap);

    auto* retrieval = SettingsForm::addSection(column, QStringLiteral("Retrieval"));
    // Either candidate count can be set to 0, but the final results below go no lower than 1.
    retrieval->addRow(QStringLiteral("Keyword candidates"),
                      SettingsBinding::stepper(this, "keywordResultLimit", 0, 50, 1, QString(), preferences,
                                               &P::keywordResultLimit, &P::setKeywordResultLimit,
                                               &P::keywordResultLimitChanged));
    retrieval->addRow(QStringLiteral("Semantic candidates"),
                      SettingsBinding::stepper(this, "semanticResultLimit", 0, 50, 1, QString(), preferences,
                                               &P::semanticResultLimit, &P::setSemanticResultLimit,
                                               &P::semanticResultLimitChanged));
    // Sixteen steps of 0.05 span 0.0 to 0.8; two decimals also let a value between steps, such as
    // 0.33, be typed.
    retrieval->addRow(QStringLiteral("Minimum semantic similarity"),
                      SettingsBinding::decimalStepper(this, "minSimilarity", 0.0, 0.8, 0.05, 2, preferences,
                                                      &P::minSimilarity, &P::setMinSimilarity,
                                                      &P::minSimilarityChanged));
    retrieval->addRow(QStringLiteral("Final results"),
                      SettingsBinding::stepper(this, "finalResultLimit", 1, 20, 1, QString(), preferences,
                                               &P::finalResultLimit, &P::setFinalResultLimit,
                                               &P::finalResultLimitChanged));

    auto* ai = SettingsForm::addSection(
        column, QStringLiteral("Project-aware AI"),
        QStringLiteral("The utility model handles translation, reranking and extraction. AI-extracted relationships "
                       "stay “proposed” until you approve them in the project's Knowledge section."));
    ai->addRow(SettingsBinding::toggle(this, QStringLiteral("Use project knowledge in Explain and Reply"),
                                       "useProjectKnowledgeInAI", preferences, &P::useProjectKnowledgeInAI,
                                       &P::setUseProjectKnowledgeInAI, &P::useProjectKnowledgeInAIChanged));
    ai->addRow(SettingsBinding::toggle(this, QStringLiteral("Make finished meetings searchable"), "indexMeetings",
                                       preferences, &P::indexMeetings, &P::setIndexMeetings, &P::indexMeetingsChanged));
    ai->addRow(SettingsBinding::toggle(this, QStringLiteral("Summarize meetings automatically when they end"),
                                       "autoSummarizeMeetings", preferences, &P::autoSummarizeMeetings,
                                       &P::setAutoSummarizeMeetings, &P::autoSummarizeMeetingsChanged));
    ai->addRow(SettingsBinding::toggle(this, QStringLiteral("Also search in English for Bangla statements"),
                                       "translateBanglaQueries", preferences, &P::translateBanglaQueries,
                                       &P::setTranslateBanglaQueries, &P::translateBanglaQueriesChanged));
    ai->addRow(SettingsBinding::toggle(this, QStringLiteral("Extract entities and relationships with AI"),
                                       "aiGraphExtraction", preferences, &P::aiGraphExtraction, &P::setAiGraphExtraction,
                                       &P::aiGraphExtractionChanged));
    ai->addRow(SettingsBinding::toggle(this, QStringLiteral("Rerank results with AI (more accurate, ~1 s slower)"),
                                       "aiReranking", preferences, &P::aiReranking, &P::setAiReranking,
                                       &P::aiRerankingChanged));
    ai->addRow(QStringLiteral("Utility model"),
               SettingsBinding::textField(this, "utilityModel", preferences, &P::utilityModel, &P::setUtilityModel,
                                          &P::utilityModelChanged));

    auto* storage = SettingsForm::addSection(column, QStringLiteral("Storage"));
    m_countLabel = new QLabel(this);
    m_countLabel->setObjectName(QStringLiteral("storedEmbeddings"));
    storage->addRow(QStringLiteral("Stored embeddings"), m_countLabel);
    m_clear = new QPushButton(QStringLiteral("Clear Embeddings…"), this);
    m_clear->setObjectName(QStringLiteral("clearEmbeddings"));
    // The confirmation may be answered after the page is gone, so its callback holds a QPointer
    // instead of `this`. The task from clearEmbeddings() is not kept: a QCoro task starts at once
    // and runs on without its handle.
    connect(m_clear, &QPushButton::clicked, this, [this] {
        QPointer self(this);
        Confirmation::ask(
            this, QStringLiteral("Clear all stored embeddings?"),
            QStringLiteral("Keyword search keeps working. Re-index documents to rebuild semantic search (uses the "
                           "OpenAI API)."),
            QStringLiteral("Clear Embeddings"), [self] {
                if (self)
                    self->clearEmbeddings();
            });
    });
    storage->addRow(m_clear);

    // Needs the label and the button, so it comes last; it shows 0 and keeps the button disabled
    // until a read finds vectors.
    updateCountLook();
}

KnowledgeSettings::~KnowledgeSettings() = default;

QString KnowledgeSettings::countText(qint64 count, const QLocale& locale)
{
    return locale.toString(count);
}

// Starts the read without awaiting it, so the earlier count stays visible while the database
// works.
void KnowledgeSettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    loadCount();
}

// Without a store nothing is awaited: the count becomes 0 and countLoaded() is emitted before the
// call returns.
QCoro::Task<> KnowledgeSettings::loadCount()
{
    QPointer self(this);
    // If read number 1 is still waiting when a clear starts number 2, then 1 finds the counter at
    // 2 on resuming and leaves without a change or a signal, even if it finishes last.
    const quint64 generation = ++m_countGeneration;
    qint64 count = 0;
    if (KnowledgeStore* knowledge = m_environment.knowledge()) {
        // A copy: the store may go while the database counts.
        const KnowledgeRepository repository = knowledge->repository();
        try {
            count = co_await repository.embeddingCount();
        } catch (...) {
            count = 0;
        }
    }
    // The pointer is tested first, since m_countGeneration is itself a member of a page that may
    // be gone.
    if (!self || generation != m_countGeneration)
        co_return;
    m_count = count;
    updateCountLook();
    emit countLoaded();
}

// Reads the count again whether the clear worked, threw or found no store, and finishes only after
// that read does.
QCoro::Task<> KnowledgeSettings::clearEmbeddings()
{
    QPointer self(this);
    if (QPointer<KnowledgeStore> knowledge = m_environment.knowledge()) {
        // The store reports its own failures; the count read next tells what is stored.
        try {
            auto clearing = knowledge->clearEmbeddings();
            co_await std::move(clearing);
        } catch (...) {
        }
    }
    // The page may have been deleted during the clear, and loadCount() writes its members.
    if (self)
        co_await loadCount();
}

// Has to follow a change of m_count so that label and button agree; at 0 there is nothing to
// clear.
void KnowledgeSettings::updateCountLook()
{
    m_countLabel->setText(countText(m_count));
    m_clear->setEnabled(m_count > 0);
}
