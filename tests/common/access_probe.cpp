// Run as a user who may not list every folder: prints the office rows this user is shown
// from a share mounted at argv[1], whose folders open/ and closed/ hold a.dwg and b.dwg.
#include "common/fake_office.h"
#include "platform/fs.h"

#include <cstdio>

using namespace corvane;

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    test::FakeOffice office;
    office.coverage.roots = {QStringLiteral("\\\\srv\\p")};
    office.add(QStringLiteral("\\\\srv\\p\\closed\\b.dwg"));
    office.add(QStringLiteral("\\\\srv\\p\\open\\a.dwg"));
    OfficeClient client(QStringLiteral("postgresql://idx/corvane"), office.opener(),
                        access_check_within(can_list_folder, std::chrono::seconds(10)));
    const ShareMap shares{{QStringLiteral("\\\\srv\\p"), QString::fromLocal8Bit(argv[1])}};
    const auto rows = client.search({}, {}, QStringLiteral("dwg"), 100, shares);
    if (!rows)
        return 3;
    for (const SearchRow &r : *rows)
        std::printf("%s\n", r.path.toUtf8().constData());
    return 0;
}
