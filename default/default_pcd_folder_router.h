#pragma once

#include "default_export.h"

#include <Core/functor.h>
#include <Core/toggle.h>

#include <QSharedPointer>

namespace zelto::nimbulo {

// Takes a folder of PLY files, or a .ply file for its folder, from the
// Open File action and the window's drop, and plays it in a point-cloud
// folder stack of its own: a sub-instance of "DefaultPcdCategory" whose
// file loader takes the source over.
class NIMBULO_DEFAULT_EXPORT DefaultPcdFolderRouter : public Functor {
    Q_OBJECT
    Q_PROPERTY(zelto::nimbulo::InputFileToggle* inputFileToggle READ inputFileToggle)

public:
    Q_INVOKABLE explicit DefaultPcdFolderRouter(QObject* parent = nullptr);
    ~DefaultPcdFolderRouter() override;

    void operator()() override;
    virtual InputFileToggle* inputFileToggle() const { return toggle_.data(); }

    // The folder a path plays: itself, or a .ply file's folder; empty for
    // anything else.
    static QString folderOf(const QString& path);

private:
    QSharedPointer<InputFileToggle> toggle_;
};

} // namespace zelto::nimbulo
