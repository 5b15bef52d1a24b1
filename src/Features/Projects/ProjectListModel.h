#pragma once

#include "Core/Models/Project.h"
#include "UI/DesignSystem/KeyedListModel.h"

#include <optional>
#include <vector>

// A row of the project sidebar: a section heading ("Projects", "Archived") or a project.
struct ProjectListRow {
    enum class Kind { section, project };
    Kind kind = Kind::project;
    QString key;     // the project's id; "section:active" or "section:archived"
    QString heading; // a section's title
    Project project;

    bool operator==(const ProjectListRow&) const = default;
};

// The project sidebar as one list: the section "Projects" (always there) with the
// active projects, then "Archived" with the archived ones when there are any, each
// in the store's order. Rows are kept by id (a reload changes only the rows that
// differ), and the project whose meeting runs is a state of its own: a session
// change redraws that row and no other.
class ProjectListModel : public KeyedListModel<ProjectListRow> {
public:
    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void setProjects(const std::vector<Project>& projects);
    // The project whose meeting is live; none while no meeting runs.
    void setLiveProject(const std::optional<QString>& projectID);
    bool isLive(int row) const;
    bool isSection(int row) const { return at(row).kind == ProjectListRow::Kind::section; }

private:
    QString keyOf(const ProjectListRow& row) const override { return row.key; }

    std::optional<QString> m_live;
};
