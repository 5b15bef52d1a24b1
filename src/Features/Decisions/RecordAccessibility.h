#pragma once

class QAccessibleInterface;
class QObject;
class QString;
class RecordGroups;

// A record list as a screen reader reads it: a list whose children are its rows
// (then the edit form, while one is open); a heading row reads as a heading, a
// record row by its title, described by its review state, description,
// attribute line and quote. Each record row's children are its actions, push
// buttons named "Show in transcript", "Approve", "Reject" and "More actions",
// each described with the record's title, which a screen reader can press. The
// rows are drawn, not widgets: without this the list would show no content to
// assistive technology.
namespace RecordAccessibility {

// Installs the factory that gives every `RecordGroups` its interface (once).
void install();
QAccessibleInterface* factory(const QString& className, QObject* object);

// The interface keyboard focus is on: the current row's action in focus, or the
// row; null when there is none.
QAccessibleInterface* focusedInterface(RecordGroups* view);

} // namespace RecordAccessibility
