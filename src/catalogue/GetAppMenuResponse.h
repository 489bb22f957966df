#pragma once
// The catalogue document: the answer to getAppMenu and the cached copy of it.
//
//   <content><apps><applicazione id="1" name="..." fileName="..." params="..."
//       commonAppData="..." dataFileName="..." infoFileName="..."/>...</apps>
//     <result passed="..." .../></content>

#include "catalogue/CommonClasses.h"

#include <QByteArray>

#include <memory>
#include <optional>
#include <vector>

class TGetAppMenuResponse {
public:
    // Reads the document from its bytes as Windows-1252 text, whatever encoding its XML
    // declaration names. Raises EError when the text is not well-formed XML, its root is not
    // "content", or an app's id is missing or not an integer. A document without "apps" is a
    // catalogue without apps.
    explicit TGetAppMenuResponse(const QByteArray& bytes);

    // The apps in document order, each with Installed false.
    std::vector<std::unique_ptr<TApp>> Apps;
    // Set when the result element says the call did not pass (the laboratory does not know
    // the package): the server's message. A missing result, or one that cannot be read, is not
    // judged.
    std::optional<QString> Refusal;
};
