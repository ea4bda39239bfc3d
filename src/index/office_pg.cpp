#include "index/office_pg.h"

#include <stdexcept>

namespace corvane {

std::unique_ptr<OfficeConnection> open_office_index(const QString &)
{
    throw std::runtime_error("placeholder until the PostgreSQL reader is merged");
}

} // namespace corvane
