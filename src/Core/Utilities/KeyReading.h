#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

// Reads an API key. Callable from any thread; nothing when there is no key.
using KeyReader = std::function<std::optional<QString>()>;

// Runs the reader on Qt's global pool, since the keyring may block (D-Bus, an
// unlock prompt), and resumes on the caller's thread. No reader, a reader that
// throws and a blank key all give nothing, so every caller says "no key" alike.
QCoro::Task<std::optional<QString>> readKeyOffThread(KeyReader reader);
