#pragma once

class QAccessibleInterface;
class QObject;
class QString;

// The caption list as a screen reader reads it: a list whose children are its
// rows, each named by its text (with the interim drawn after it) and described
// by its speaker and time ("Speaker 2, 14:05:09"). The rows are drawn, not
// widgets, so without this the list would show no content to assistive
// technology.
namespace TranscriptAccessibility {

// Installs the factory that gives every `TranscriptListView` its interface (once).
void install();

// The factory itself.
QAccessibleInterface* factory(const QString& className, QObject* object);

} // namespace TranscriptAccessibility
