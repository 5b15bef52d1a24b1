#pragma once

#include <QString>

#include <optional>
#include <utility>

// The state of one assistant result: idle (nothing asked), loading, loaded with
// the result, or failed with the text to show. Equal when the case is the same
// and, for loaded and failed, the value is equal.
template <typename T>
class AIPhase {
public:
    enum class Kind { idle, loading, loaded, failed };

    AIPhase() = default;

    static AIPhase idle() { return {}; }
    static AIPhase loading() { return AIPhase(Kind::loading); }
    static AIPhase loaded(T value)
    {
        AIPhase phase(Kind::loaded);
        phase.m_value = std::move(value);
        return phase;
    }
    static AIPhase failed(QString message)
    {
        AIPhase phase(Kind::failed);
        phase.m_message = std::move(message);
        return phase;
    }

    Kind kind() const { return m_kind; }
    bool isIdle() const { return m_kind == Kind::idle; }
    bool isLoading() const { return m_kind == Kind::loading; }
    bool isLoaded() const { return m_kind == Kind::loaded; }
    bool isFailed() const { return m_kind == Kind::failed; }

    // The result while loaded, else nothing.
    const T* value() const { return m_value ? &*m_value : nullptr; }
    // The failure's text while failed, else empty.
    const QString& message() const { return m_message; }

    bool operator==(const AIPhase&) const = default;

private:
    explicit AIPhase(Kind kind) : m_kind(kind) {}

    Kind m_kind = Kind::idle;
    std::optional<T> m_value; // only while loaded
    QString m_message;        // only while failed
};
