/*
 * Initialises libxml2 once per process and redirects its messages on the calling thread to a
 * scoped ErrorCatcher that keeps the first one. It also parses HTML with recovering, network-free
 * options and turns XPath results into QString.
 */
#include "service/collector/LibXml.h"

#include <cstdarg>
#include <mutex>

namespace LibXml {

namespace {

void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

} // namespace

ErrorCatcher::ErrorCatcher()
{
    initialiseOnce();
    // Both handlers are the calling thread's own in a threaded libxml2.
    previousStructured = xmlStructuredError;
    previousStructuredContext = xmlStructuredErrorContext;
    previousGeneric = xmlGenericError;
    previousGenericContext = xmlGenericErrorContext;
    xmlSetStructuredErrorFunc(this, &ErrorCatcher::catchStructured);
    xmlSetGenericErrorFunc(this, &ErrorCatcher::catchGeneric);
}

ErrorCatcher::~ErrorCatcher()
{
    xmlSetStructuredErrorFunc(previousStructuredContext, previousStructured);
    xmlSetGenericErrorFunc(previousGenericContext, previousGeneric);
}

void ErrorCatcher::catchStructured(void *catcher, xmlError *error)
{
    auto *self = static_cast<ErrorCatcher *>(catcher);
    // Only the first message is kept; later ones are ignored.
    if (self->message.isEmpty() && error && error->message)
        self->message = QString::fromUtf8(error->message).trimmed();
}

void ErrorCatcher::catchGeneric(void *catcher, const char *format, ...)
{
    auto *self = static_cast<ErrorCatcher *>(catcher);
    if (!self->message.isEmpty())
        return;
    // vsnprintf truncates formatted messages to 255 bytes plus the terminator.
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    self->message = QString::fromUtf8(text).trimmed();
}

Doc parseHtml(QByteArrayView bytes, const char *encoding)
{
    // Only silences the parser: whatever it catches is dropped with it.
    const ErrorCatcher quiet;
    constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                             HTML_PARSE_NONET | HTML_PARSE_COMPACT;
    // The byte count is narrowed to int, as htmlReadMemory takes it.
    return Doc(htmlReadMemory(bytes.data(), int(bytes.size()), nullptr, encoding, kOptions));
}

QString stringValue(xmlXPathObject *object)
{
    if (!object)
        return QString();
    // The string that xmlXPathCastToString allocates is freed by Chars when this function returns.
    const Chars text(xmlXPathCastToString(object));
    return text ? QString::fromUtf8(reinterpret_cast<const char *>(text.get())) : QString();
}

} // namespace LibXml
