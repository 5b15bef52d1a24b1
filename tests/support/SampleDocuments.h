#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

// The real documents the sample_documents CTest fixture makes (Word, OpenDocument,
// RTF and PDF files written by LibreOffice, a locked PDF, encoded text files), and
// the sources they are made from.
namespace SampleDocuments {

inline QString path(const QString& name)
{
    return QStringLiteral(BRENNOVALE_SAMPLE_DOCUMENTS "/") + name;
}

inline QByteArray read(const QString& name)
{
    QFile file(path(name));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing sample document " << name.toStdString()
                      << " (the sample_documents CTest fixture makes it: run the test through ctest)";
        return {};
    }
    return file.readAll();
}

inline QByteArray readSource(const QString& name)
{
    QFile file(QStringLiteral(BRENNOVALE_SAMPLE_DOCUMENTS_SOURCE "/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing sample source " << name.toStdString();
        return {};
    }
    return file.readAll();
}

} // namespace SampleDocuments
