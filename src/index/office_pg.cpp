#include "index/office_pg.h"

#include "index/office_store.h"

#include <QUrl>

#include <algorithm>
#include <chrono>
#include <libpq-fe.h>
#include <map>
#include <stdexcept>

namespace corvane {

namespace {

// The keywords an address sets, with their values; nothing when libpq cannot read it.
std::optional<std::map<std::string, std::string>> keywords_of(const std::string &conninfo)
{
    char *err = nullptr;
    PQconninfoOption *opts = PQconninfoParse(conninfo.c_str(), &err);
    if (!opts) {
        PQfreemem(err);
        return std::nullopt;
    }
    std::map<std::string, std::string> out;
    for (PQconninfoOption *o = opts; o->keyword; ++o)
        if (o->val && *o->val)
            out[o->keyword] = o->val;
    PQconninfoFree(opts);
    return out;
}

bool uri_form(const std::string &s)
{
    return s.rfind("postgresql://", 0) == 0 || s.rfind("postgres://", 0) == 0;
}

std::string quoted_value(const std::string &v)
{
    std::string out = "'";
    for (char c : v) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

class PgOffice : public OfficeConnection {
public:
    explicit PgOffice(const std::string &conninfo) : store_(conninfo) {}
    OfficeCoverage coverage() override
    {
        // Every status poll of every client lands here: the roots are a few rows, but a count
        // of millions of files is not, so it is taken again only when a walk began or ended,
        // or after a while.
        const std::vector<OfficeRoot> roots = store_.roots();
        std::string walks;
        for (const OfficeRoot &r : roots)
            walks += r.root + '\n' + std::to_string(r.walk) + '\n' +
                     (r.walk_done ? std::to_string(*r.walk_done) : std::string()) + '\n';
        const auto now = std::chrono::steady_clock::now();
        if (!files_ || walks != walks_ || now - counted_ > std::chrono::minutes(5)) {
            files_ = store_.count_files();
            walks_ = walks;
            counted_ = now;
        }
        return office_coverage(roots, *files_);
    }
    std::vector<SearchRow> search_combined(const std::optional<QString> &file_type,
                                           const std::optional<QString> &kw1,
                                           const std::optional<QString> &kw2, int limit) override
    {
        return store_.search_combined(file_type, kw1, kw2, limit);
    }

private:
    OfficeStore store_;
    std::optional<int64_t> files_;
    std::string walks_;
    std::chrono::steady_clock::time_point counted_;
};

} // namespace

std::string office_conninfo(const QString &uri)
{
    std::string out = uri.trimmed().toStdString();
    const auto set = keywords_of(out).value_or(std::map<std::string, std::string>());
    // A stopped server refuses at once; a vanished one is noticed within these limits.
    const std::pair<const char *, std::string> limits[] = {
        {"connect_timeout", std::to_string(OFFICE_CONNECT_TIMEOUT_S)},
        {"options", "-c statement_timeout=" + std::to_string(OFFICE_QUERY_TIMEOUT_MS)},
        {"tcp_user_timeout", std::to_string(OFFICE_QUERY_TIMEOUT_MS)},
        {"keepalives_idle", "30"},
        {"application_name", "corvane"},
    };
    bool first_param = uri_form(out) && out.find('?') == std::string::npos;
    for (const auto &[key, value] : limits) {
        if (set.count(key))
            continue;
        if (uri_form(out)) {
            out += first_param ? '?' : '&';
            first_param = false;
            out += std::string(key) + "=" +
                   QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
        } else {
            out += (out.empty() ? "" : " ") + std::string(key) + "=" + quoted_value(value);
        }
    }
    return out;
}

OfficeCoverage office_coverage(const std::vector<OfficeRoot> &roots, int64_t files)
{
    OfficeCoverage c;
    c.files = files;
    for (const OfficeRoot &r : roots) {
        if (!r.walk_done)
            continue;
        c.roots << QString::fromStdString(r.root);
        c.walked_at = c.walked_at ? std::min(*c.walked_at, *r.walk_done) : *r.walk_done;
    }
    return c;
}

std::unique_ptr<OfficeConnection> open_office_index(const QString &uri)
{
    const std::string conninfo = office_conninfo(uri);
    // The setting never holds one; an address that does (config.json edited by hand and the
    // check bypassed) is refused rather than sent.
    const auto keys = keywords_of(conninfo);
    if (!keys)
        throw std::invalid_argument("the office index address cannot be read");
    if (keys->count("password"))
        throw std::invalid_argument("the office index address holds a password");
    return std::make_unique<PgOffice>(conninfo);
}

} // namespace corvane
