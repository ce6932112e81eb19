// Which optional parts this build of the library has.
#ifndef TVK_API_BUILDFEATURES_H
#define TVK_API_BUILDFEATURES_H

// The TVK_FEATURE bits of tavik.h that this build has. A part that can be
// left out of a build (or is not there yet) sets its bit here, and only here:
// TVK_GetFeatures and the tests read this one answer.
unsigned int TvkBuildFeatures();

#endif  // TVK_API_BUILDFEATURES_H
