#pragma once

#include "model/JSONValue.h"
#include "platform/Result.h"
#include "workflow/WorkflowDefinition.h"

#include <QString>

#include <memory>

namespace corvane {

namespace liquid {
struct Document;
}

// A prompt template in the strict Liquid dialect of WORKFLOW.md. It is parsed whole once and can
// then be rendered any number of times, also from several threads at once. Anything the dialect
// does not know (tag, variable, member, operator, filter) is an error, never silent empty output,
// and a failed render gives no partial text. Failures are WorkflowError's templateParseError and
// templateRenderError.
class LiquidTemplate
{
public:
    using Variables = JSONValue::Object;

    // An empty template (renders to the empty text).
    LiquidTemplate();

    static Result<LiquidTemplate, WorkflowError> parse(const QString &source);

    Result<QString, WorkflowError> render(const Variables &variables) const;

private:
    explicit LiquidTemplate(std::shared_ptr<const liquid::Document> document);

    // The parsed tree is immutable once built, so copies of a template share it.
    std::shared_ptr<const liquid::Document> m_document;
};

} // namespace corvane
