// File upload into a conversation and file download.

#include "fake_files.h"
#include "routes_common.h"

#include <QMimeDatabase>

namespace velmora::fake {

using namespace routes;

namespace {

// Stores uploaded files in FakeData and serves them back to members of the conversation they
// belong to. An upload passes the membership, form and size checks, then storeFile writes the
// record and the bytes under one new id and returns the record cut down to its four public fields.
// A download finds the record by id and uses its conversation_id to check membership again.
QJsonObject publicRecord(const QJsonObject& stored) {
    return QJsonObject{{"id", stored.value("id")},
                       {"name", stored.value("name")},
                       {"mime_type", stored.value("mime_type")},
                       {"size_bytes", stored.value("size_bytes")}};
}

} // namespace

QJsonObject storeFile(FakeData& data, const QString& conversationId, const QString& uploaderId,
                      const QString& name, const QByteArray& bytes) {
    const QString id = data.newId(QStringLiteral("f"));
    // MatchExtension goes by the name alone and does not look at the bytes: text saved as "a.png"
    // is stored as image/png.
    const QString mime = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
    const QJsonObject stored{{"id", id},
                             {"name", name},
                             {"mime_type", mime},
                             {"size_bytes", qint64(bytes.size())},
                             {"conversation_id", conversationId},
                             {"uploader_id", uploaderId}};
    // Record and bytes share the id as key; the download looks up the record first and then reads
    // the bytes with the same key.
    data.files.insert(id, stored);
    data.fileContents.insert(id, bytes);
    return publicRecord(stored);
}

void FakeServer::installFileRoutes() {
    route("POST", "/api/v1/conversations/{id}/files", [this](const HttpRequest& r, const RouteParams& p) {
        const QString conversationId = p.value("id");
        if (!data_.conversation(conversationId) || !data_.isMember(conversationId, p.userId))
            return notFound();
        const std::optional<QList<FormPart>> form = parseForm(r);
        // The form must hold exactly one part, called "file", with a file name that is not empty.
        if (!form || form->size() != 1 || form->first().name != u"file" || !form->first().fileName ||
            form->first().fileName->isEmpty())
            return badRequest();
        const FormPart& part = form->first();
        // A missing or zero setting means no limit. With a limit of 100, 100 bytes pass and 101
        // give 413.
        const qint64 limit = data_.config.value("max_upload_bytes").toInteger(0);
        if (limit > 0 && part.body.size() > limit)
            return HttpResponse::error(413, QStringLiteral("file_too_large"));
        return ok(storeFile(data_, conversationId, p.userId, *part.fileName, part.body));
    });

    route("GET", "/api/v1/files/{id}/content", [this](const HttpRequest&, const RouteParams& p) {
        const auto it = data_.files.constFind(p.value("id"));
        if (it == data_.files.constEnd() ||
            !data_.isMember(it->value("conversation_id").toString(), p.userId))
            return notFound();
        return HttpResponse::text(200, data_.fileContents.value(it.key()),
                                  it->value("mime_type").toString().toUtf8());
    });
}

} // namespace velmora::fake
