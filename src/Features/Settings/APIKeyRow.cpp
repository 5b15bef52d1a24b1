/*
 * Drives one API key's row in the settings, from the status line to the field for a new key. Each
 * show starts refresh(), which asks the keyring on a pool thread whether a key exists. The Save
 * and Remove buttons go through changeKey(), which runs the change on the pool, keeps any error
 * text, tells the environment and then refreshes. State lives in a few members that updateLook()
 * turns into widget state, so code that changes one of them must call it afterwards.
 */
#include "Features/Settings/APIKeyRow.h"

#include "Core/Utilities/SerialExecutor.h"
#include "Core/Utilities/TextTools.h"
#include "Features/Settings/SettingsEnvironment.h"
#include "Features/Settings/SettingsForm.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

// Saving, removing and looking up must use the same account name, or the row would report on a
// different entry from the one it writes.
const QString account = QStringLiteral("default");

// Runs a blocking keyring call on the thread pool and awaits it.
template <typename F>
auto offThread(F job) -> QCoro::Task<std::invoke_result_t<F>>
{
    // This is a plain function, not a coroutine: the job is moved into the pool before it returns,
    // so work starts at the call and not at the co_await.
    return SerialExecutor::awaitFuture(QtConcurrent::run(std::move(job)));
}

} // namespace

// Builds the widgets without touching the keyring. The closing updateLook() shows the buttons
// disabled, because m_looked stays false until the first refresh() completes.
APIKeyRow::APIKeyRow(KeychainStore::Service service, SettingsEnvironment& environment, QWidget* parent)
    : QWidget(parent)
    , m_service(service)
    , m_environment(environment)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* box = new QGroupBox(serviceName(service) + QStringLiteral(" API key"), this);
    box->setObjectName(QStringLiteral("header"));
    auto* form = new QFormLayout(box);
    outer->addWidget(box);
    outer->addWidget(SettingsForm::secondaryText(
        QStringLiteral("Stored only in your system keyring, never in the database or logs."), this));

    auto* statusRow = new QWidget(box);
    auto* statusLayout = new QHBoxLayout(statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    m_statusIcon = new QLabel(statusRow);
    m_status = new QLabel(statusRow);
    m_status->setObjectName(QStringLiteral("status"));
    statusLayout->addWidget(m_statusIcon);
    statusLayout->addWidget(m_status, 1);
    form->addRow(QStringLiteral("Status"), statusRow);

    m_editor = new QWidget(box);
    auto* editorLayout = new QVBoxLayout(m_editor);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    m_field = new QLineEdit(m_editor);
    m_field->setObjectName(QStringLiteral("newKey"));
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setPlaceholderText(QStringLiteral("Paste API key"));
    editorLayout->addWidget(m_field);
    auto* editorButtons = new QHBoxLayout;
    editorButtons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), m_editor);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_save = new QPushButton(QStringLiteral("Save"), m_editor);
    m_save->setObjectName(QStringLiteral("save"));
    // Stops a surrounding dialog from picking Save as the button that Enter presses.
    m_save->setAutoDefault(false);
    editorButtons->addWidget(m_cancel);
    editorButtons->addWidget(m_save);
    editorLayout->addLayout(editorButtons);
    form->addRow(m_editor);

    m_actions = new QWidget(box);
    auto* actionLayout = new QHBoxLayout(m_actions);
    actionLayout->setContentsMargins(0, 0, 0, 0);
    actionLayout->addStretch(1);
    m_remove = new QPushButton(QStringLiteral("Remove"), m_actions);
    m_remove->setObjectName(QStringLiteral("remove"));
    m_add = new QPushButton(m_actions);
    m_add->setObjectName(QStringLiteral("add"));
    actionLayout->addWidget(m_remove);
    actionLayout->addWidget(m_add);
    form->addRow(m_actions);

    m_messageLabel = SettingsForm::secondaryText(QString(), box);
    m_messageLabel->setObjectName(QStringLiteral("message"));
    QFont small = m_messageLabel->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_messageLabel->setFont(small);
    form->addRow(m_messageLabel);

    connect(m_field, &QLineEdit::textChanged, this, &APIKeyRow::updateLook);
    connect(m_cancel, &QPushButton::clicked, this, [this] { setEditing(false); });
    // The returned task is dropped on purpose: a QCoro task starts running at the call and
    // continues without its handle.
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    connect(m_remove, &QPushButton::clicked, this, [this] { remove(); });
    connect(m_add, &QPushButton::clicked, this, [this] { setEditing(true); });
    updateLook();
}

QString APIKeyRow::serviceName(KeychainStore::Service service)
{
    // Any value other than openAI gets the second name, so a further service needs its own branch
    // here.
    return service == KeychainStore::Service::openAI ? QStringLiteral("OpenAI") : QStringLiteral("Deepgram");
}

void APIKeyRow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

QCoro::Task<> APIKeyRow::refresh()
{
    QPointer self(this);
    // Two quick shows give generations 1 and 2. If read 1 ends last, 1 no longer equals
    // m_statusGeneration, so it leaves without changing the row or emitting settled().
    const quint64 generation = ++m_statusGeneration;
    // Copied so that the job on the pool thread never reaches through this, which may be destroyed
    // while it runs.
    const auto service = m_service;
    auto lookup = [service] { return KeychainStore::exists(service, account); };
    const bool present = co_await offThread(std::move(lookup));
    // Only the newest read may decide what is shown.
    if (!self || generation != m_statusGeneration)
        co_return;
    m_present = present;
    // Never reset: after the first completed read, isBusy() depends on m_busy alone.
    m_looked = true;
    updateLook();
    emit settled();
}

QCoro::Task<> APIKeyRow::save()
{
    // The typed key leaves the field at once; it is kept nowhere but in the job.
    const QString key = m_field->text();
    m_field->clear();
    const auto service = m_service;
    // Named: GCC 12 destroys a temporary inside a co_await expression twice.
    std::function<void()> change = [key, service] { KeychainStore::save(key, service, account); };
    co_await changeKey(std::move(change));
}

QCoro::Task<> APIKeyRow::remove()
{
    const auto service = m_service;
    std::function<void()> change = [service] { KeychainStore::remove(service, account); };
    co_await changeKey(std::move(change));
}

// Shared path of save() and remove(). The change must touch no widget, as it runs on a pool
// thread; everything after the co_await uses members and therefore first checks self.
QCoro::Task<> APIKeyRow::changeKey(std::function<void()> change)
{
    QPointer self(this);
    ++m_busy;
    // Disables the buttons before the first suspension, so a second click cannot start another
    // change during the wait.
    updateLook();
    std::optional<QString> failure;
    // The keyring error is caught inside the job and becomes plain text, so the coroutine receives
    // a value: nullopt for success, otherwise the description to show.
    auto job = [change = std::move(change)]() -> std::optional<QString> {
        try {
            change();
            return std::nullopt;
        } catch (const KeychainStore::KeychainError& error) {
            return error.description();
        }
    };
    failure = co_await offThread(std::move(job));
    if (!self)
        co_return;
    // Set before setEditing(), whose updateLook() displays it. A success stores nullopt and so
    // removes the message of an earlier failure.
    m_message = failure;
    emit m_environment.apiKeyChanged(m_service);
    setEditing(false);
    // Busy until the new state has been read, so no button acts on the old one.
    co_await refresh();
    if (!self)
        co_return;
    --m_busy;
    updateLook();
}

// Clears the field on opening and on closing, so a cancelled draft does not come back. Focus is
// requested last, once updateLook() has made the editor visible.
void APIKeyRow::setEditing(bool editing)
{
    m_editing = editing;
    m_field->clear();
    updateLook();
    if (editing)
        m_field->setFocus();
}

void APIKeyRow::updateLook()
{
    const bool busy = isBusy();
    m_status->setText(m_present ? savedText() : notSetText());
    const QIcon icon = m_present ? QIcon::fromTheme(QStringLiteral("emblem-ok-symbolic"),
                                                    style()->standardIcon(QStyle::SP_DialogApplyButton))
                                 : QIcon::fromTheme(QStringLiteral("window-close-symbolic"),
                                                    style()->standardIcon(QStyle::SP_DialogCancelButton));
    m_statusIcon->setPixmap(icon.pixmap(16, 16));
    // The local variable hides the palette() method, hence the qualified QWidget::palette() below,
    // which reads the row's own colours.
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::WindowText,
                     m_present ? QColor(Qt::darkGreen) : QWidget::palette().color(QPalette::PlaceholderText));
    m_status->setPalette(palette);

    m_editor->setVisible(m_editing);
    m_actions->setVisible(!m_editing);
    m_field->setEnabled(!busy);
    m_cancel->setEnabled(!busy);
    // A field holding only blanks, such as three spaces, trims to empty and leaves Save disabled.
    m_save->setEnabled(!busy && !TextTools::trimBlanks(m_field->text()).isEmpty());
    m_remove->setVisible(m_present);
    m_remove->setEnabled(!busy);
    m_add->setText(m_present ? QStringLiteral("Replace…") : QStringLiteral("Add…"));
    m_add->setEnabled(!busy);
    m_messageLabel->setText(m_message.value_or(QString()));
    m_messageLabel->setVisible(m_message.has_value());
}
