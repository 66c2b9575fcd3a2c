/*
 * Holds both process-wide registers; registering a name again replaces its entry, and meta-objects
 * are stored without ownership, so they must stay valid.
 */
#include "registration.h"

#include "category.h"

namespace zelto::nimbulo {

QMap<QString, const QMetaObject*> Registration::classes;
QMap<QString, QSharedPointer<Category>> Registration::categories;

void Registration::regist(const QString& name, const QMetaObject* metaObject)
{
    classes.insert(name, metaObject);
}

void Registration::regist(const QString& name, QSharedPointer<Category> category)
{
    categories.insert(name, std::move(category));
}

} // namespace zelto::nimbulo
