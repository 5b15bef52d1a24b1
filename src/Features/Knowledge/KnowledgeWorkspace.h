#pragma once

#include "Features/Knowledge/KnowledgeStore.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>

// What the project page's Knowledge tab needs: the knowledge store, and the
// composition root's deletion of a project's knowledge (records and summaries
// included), held weakly by whoever made it. Either may be absent; the tab then
// leaves out what needs it.
struct KnowledgeWorkspace {
    QPointer<KnowledgeStore> store;
    std::function<QCoro::Task<>(QString projectID)> deleteProjectKnowledge;
};
