// WORKFLOW.md comes from a repository: its front matter is read as YAML into the configuration,
// which the app then builds and validates. None of it may crash, however the file is made.

#include "FuzzSupport.h"

#include "workflow/ServiceConfig.h"
#include "workflow/WorkflowDefinition.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzz::textOf(data, size);
    const auto parsed = WorkflowDefinition::parse(text, QStringLiteral("/work/project/WORKFLOW.md"));
    if (!parsed.ok()) {
        // Every refusal names its kind in "code: detail" form.
        if (!parsed.error().description().contains(QLatin1Char(':')) && parsed.error().kind() != WorkflowError::Kind::FrontMatterNotAMap)
            fuzz::fail("error without a code", parsed.error().description());
        return 0;
    }
    const Environment environment{{QStringLiteral("HOME"), QStringLiteral("/home/fuzz")},
                                  {QStringLiteral("LINEAR_API_KEY"), QStringLiteral("key")},
                                  {QStringLiteral("WORKSPACES"), QStringLiteral("/tmp/ws")}};
    const ServiceConfig config(parsed.value(), environment);
    (void)config.validate({QStringLiteral("local"), QStringLiteral("github"), QStringLiteral("clickup")});
    (void)config.hostHooksWarning();
    return 0;
}
