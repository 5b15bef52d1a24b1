/*
 * Turns the project list into sidebar rows and answers a view's questions about them. setProjects
 * builds the whole new row list and hands it to setRows, after which data and flags look up one
 * row at a time. The live project is stored apart from the rows as an id, so isLive compares keys
 * when asked and replacing the rows leaves the live state alone.
 */
#include "Features/Projects/ProjectListModel.h"

QVariant ProjectListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const ProjectListRow& shown = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return shown.kind == ProjectListRow::Kind::section ? shown.heading : shown.project.name;
    case Qt::AccessibleTextRole:
        if (shown.kind == ProjectListRow::Kind::project && isLive(index.row()))
            return shown.project.name + QStringLiteral(", meeting in progress");
        return data(index, Qt::DisplayRole);
    default:
        return {};
    }
}

Qt::ItemFlags ProjectListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return Qt::NoItemFlags;
    // A heading is no choice.
    if (isSection(index.row()))
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void ProjectListModel::setProjects(const std::vector<Project>& projects)
{
    std::vector<ProjectListRow> rows;
    // Two more places than projects: the headings add at most two rows.
    rows.reserve(projects.size() + 2);
    rows.push_back({ProjectListRow::Kind::section, QStringLiteral("section:active"), QStringLiteral("Projects"), {}});
    for (const Project& project : projects)
        if (project.status == Project::Status::active)
            rows.push_back({ProjectListRow::Kind::project, project.id, {}, project});
    bool archived = false;
    // The archived heading is added at the first match, so an empty section never shows. A project
    // that is neither active nor archived gets no row.
    for (const Project& project : projects) {
        if (project.status != Project::Status::archived)
            continue;
        if (!archived) {
            rows.push_back(
                {ProjectListRow::Kind::section, QStringLiteral("section:archived"), QStringLiteral("Archived"), {}});
            archived = true;
        }
        rows.push_back({ProjectListRow::Kind::project, project.id, {}, project});
    }
    setRows(std::move(rows));
}

void ProjectListModel::setLiveProject(const std::optional<QString>& projectID)
{
    if (projectID == m_live)
        return;
    // The member already holds the new id when the rows are announced, so a redraw of either one
    // sees the new state.
    const std::optional<QString> before = std::exchange(m_live, projectID);
    if (before)
        rowChanged(rowOf(*before));
    if (projectID)
        rowChanged(rowOf(*projectID));
}

bool ProjectListModel::isLive(int row) const
{
    return !isSection(row) && m_live && at(row).key == *m_live;
}
