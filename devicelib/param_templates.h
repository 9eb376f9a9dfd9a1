#pragma once
// Parameter templates: an XML template, the board type, the factory number
// and the user-number options become the template's identity, firmware, file
// entries and a list of generated parameter files ("param/values.lua" with
// the unit's values, "param/shared.lua" with an empty shared table) for a
// plug-in's parameter-file upload.
#include "devicelib/file_entries.h"
#include "runtime/param_file.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace devicelib::utils {

struct sTemplate {
    bool ok = false;
    QString name;
    int version = -1;
    // Owned by the record's user; release with freeParamFiles.
    param_file_t* paramFiles = nullptr;
    QString factoryNumber;
    QString userNumber;
    QString firmware;
    QString vinPrefix;
    QVector<sPathItem> files;
    bool needMakeTID = false;
    QString tid;
    bool canEnabled = false;
    int releaseId = 4;
    int modificationId = 0;
};

sTemplate parseParamTemplate(const QByteArray& xml, const QString& board, const QString& factoryNumber,
                             bool autoUserNumber, const QString& userNumber);
sTemplate parseParamTemplate(const QString& fileName, const QString& board, const QString& factoryNumber,
                             bool autoUserNumber, const QString& userNumber);

// Frees every node with its name and data and sets the head to null.
void freeParamFiles(param_file_t** head);
// A deep copy of the list from `source` on; what `target` held is not freed.
void copyParamFiles(const param_file_t* source, param_file_t** target);

} // namespace devicelib::utils
