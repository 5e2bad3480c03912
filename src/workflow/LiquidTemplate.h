#pragma once

#include "model/JSONValue.h"
#include "platform/Result.h"

#include <QString>

#include <memory>

namespace corvane {

namespace liquid {
struct Document;
}

// Why a prompt template could not be built or rendered; `detail` is the fixed text shown to the user.
struct LiquidError
{
    enum class Phase { Parse, Render };
    Phase phase = Phase::Parse;
    QString detail;

    friend bool operator==(const LiquidError &, const LiquidError &) = default;
};

// A prompt template in the strict Liquid dialect of WORKFLOW.md. It is parsed whole once and can
// then be rendered any number of times, also from several threads at once. Anything the dialect
// does not know (tag, variable, member, operator, filter) is an error, never silent empty output,
// and a failed render gives no partial text.
class LiquidTemplate
{
public:
    using Variables = JSONValue::Object;

    // An empty template (renders to the empty text).
    LiquidTemplate();

    static Result<LiquidTemplate, LiquidError> parse(const QString &source);

    Result<QString, LiquidError> render(const Variables &variables) const;

private:
    explicit LiquidTemplate(std::shared_ptr<const liquid::Document> document);

    // The parsed tree is immutable once built, so copies of a template share it.
    std::shared_ptr<const liquid::Document> m_document;
};

} // namespace corvane
