// The prompt template is the body of WORKFLOW.md, from a repository: parsing and rendering are
// bounded in depth, steps and output, and must end with text or an error, never a crash. A
// render is also deterministic: the same template and variables give the same result twice.

#include "FuzzSupport.h"

#include "model/Issue.h"
#include "workflow/LiquidTemplate.h"

using namespace corvane;

namespace {

LiquidTemplate::Variables fixedVariables()
{
    Issue issue;
    issue.id = QStringLiteral("9c1f4e2a");
    issue.identifier = QStringLiteral("CRV-42");
    issue.title = QStringLiteral("Fix the <login> page & \"quotes\"");
    issue.description = QStringLiteral("Steps:\n1. open\n2. click {{ here }}\n\nÜnïcødé ✓");
    issue.priority = 2;
    issue.state = QStringLiteral("In Progress");
    issue.branchName = QStringLiteral("crv-42-fix-login");
    issue.url = QStringLiteral("https://tracker.example/CRV-42");
    issue.labels = {QStringLiteral("bug"), QStringLiteral("frontend"), QStringLiteral("p2")};
    issue.blockedBy = {BlockerRef{QStringLiteral("b1"), QStringLiteral("CRV-7"), QStringLiteral("Todo")},
                       BlockerRef{std::nullopt, QStringLiteral("CRV-8"), std::nullopt}};
    issue.createdAt = QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
    issue.updatedAt = QDateTime(QDate(2025, 3, 2), QTime(17, 5, 9), Qt::UTC);

    LiquidTemplate::Variables variables;
    variables.insert_or_assign(QStringLiteral("issue"), issue.templateValue());
    variables.insert_or_assign(QStringLiteral("attempt"), JSONValue(qint64(2)));
    variables.insert_or_assign(QStringLiteral("turn_number"), JSONValue(qint64(1)));
    variables.insert_or_assign(QStringLiteral("max_turns"), JSONValue(qint64(20)));
    return variables;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const LiquidTemplate::Variables variables = fixedVariables();
    const auto parsed = LiquidTemplate::parse(fuzz::textOf(data, size));
    if (!parsed.ok())
        return 0;
    const auto first = parsed.value().render(variables);
    const auto second = parsed.value().render(variables);
    if (first.ok() != second.ok() || (first.ok() && first.value() != second.value())
        || (!first.ok() && !(first.error() == second.error())))
        fuzz::fail("two renders differ");
    if (first.ok() && first.value().size() > LiquidTemplate::maxTextLength)
        fuzz::fail("output beyond the limit", QString::number(first.value().size()));
    return 0;
}
