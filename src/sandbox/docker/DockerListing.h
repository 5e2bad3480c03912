#pragma once

#include "sandbox/docker/DockerContainer.h"
#include "sandbox/docker/DockerImage.h"

#include <QList>
#include <qcoro/qcorotask.h>

namespace corvane {

// The engine's containers ("docker ps", stopped ones too when `all`), each with the usage
// figures of "docker stats" when it had any; empty when docker fails or takes over 10 s.
QCoro::Task<QList<DockerContainer>> listContainers(bool all);
// cpu and memory texts of the running containers; empty when docker fails or takes over 8 s.
QCoro::Task<DockerStatsTable> containerStats();
// The local images, dangling ones included; empty when docker fails or takes over 10 s.
QCoro::Task<QList<DockerImage>> listImages();

// The pieces above that read output, one JSON object per line.
QList<DockerContainer> parseContainerListing(const QString &output, const DockerStatsTable &stats);
DockerStatsTable parseContainerStats(const QString &output);
QList<DockerImage> parseImageListing(const QString &output);

} // namespace corvane
