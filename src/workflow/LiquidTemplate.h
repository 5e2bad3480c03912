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

    // A template comes from a repository, so it may be hostile. These bounds keep parsing and
    // rendering from exhausting the stack, memory or time; reaching one is a template error.
    static constexpr qsizetype maxSourceLength = 1 << 20; // characters of template text
    static constexpr int maxNestingDepth = 100;           // if/unless/for blocks inside each other
    static constexpr qint64 maxLoopIterations = 100000;   // all loop bodies of one render together
    static constexpr qsizetype maxTextLength = 1 << 20;   // characters of the output, and of a filter's result
    static constexpr qsizetype maxListLength = 100000;    // elements of a list a filter makes
    // Work of one render: a node, a condition term or a filter costs one step, and what filters
    // and comparisons read and make costs one step per 64 characters or 4 list elements or members.
    static constexpr qint64 maxRenderSteps = 1000000;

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
