// bim_fields.json ships with the program but is edited by practices for their own codes: any
// bytes must give tables (empty ones when damaged). The loader must agree with the parser on
// what the file holds, every code must be found again (the later of two that differ only in
// letter case wins), and names made of the loaded codes must decode.

#include "bim/bim_decode.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>

using namespace corvane;

namespace {

void check_table(const BimTable &table)
{
    const auto &entries = table.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const QString *found = table.find(entries[i].first);
        FUZZ_CHECK("bim_fields_fuzz", found != nullptr);
        // The last entry whose code matches ignoring case.
        size_t last = i;
        for (size_t j = i + 1; j < entries.size(); ++j)
            if (entries[j].first.toUpper() == entries[i].first.toUpper())
                last = j;
        FUZZ_CHECK("bim_fields_fuzz", *found == entries[last].second);
    }
}

bool same_table(const BimTable &a, const BimTable &b) { return a.entries() == b.entries(); }

QString first_code(const BimTable &table, const char *fallback)
{
    return table.empty() ? QString::fromLatin1(fallback) : table.entries().front().first;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = fuzz::private_appdata() + QStringLiteral("/bim_fields.json");
    fuzz::write_bytes(path, data, size);
    const BimFields fields = load_fields_from({path});

    const std::optional<Json> parsed =
        parse_json(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const BimFields direct =
        parsed && parsed->is_object() ? BimFields::from_json(*parsed) : BimFields();
    FUZZ_CHECK("bim_fields_fuzz", same_table(fields.level, direct.level));
    FUZZ_CHECK("bim_fields_fuzz", same_table(fields.type, direct.type));
    FUZZ_CHECK("bim_fields_fuzz", same_table(fields.role, direct.role));
    FUZZ_CHECK("bim_fields_fuzz", same_table(fields.status, direct.status));
    for (const BimTable *t : {&fields.level, &fields.type, &fields.role, &fields.status})
        check_table(*t);

    const QString name = QStringLiteral("PRJ-ORG-ZZ-") + first_code(fields.level, "GF") +
                         QLatin1Char('-') + first_code(fields.type, "DR") + QLatin1Char('-') +
                         first_code(fields.role, "A") + QStringLiteral("-1001-") +
                         first_code(fields.status, "S2") + QStringLiteral("-P01 - Title.pdf");
    const BimBreakdown b = decode_full(name, fields);
    FUZZ_CHECK("bim_fields_fuzz", decode_filename(name, fields).line == b.summary);
    return 0;
}
