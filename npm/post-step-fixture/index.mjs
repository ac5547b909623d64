// The ES module face of index.js: the same objects, so both agree by construction.
import fixture from './index.js';

export const {
  binaryPath,
  version,
  BINARY_VARIABLE,
  MODE_VARIABLE,
  SEAM_OUT_VARIABLE,
  DEFAULT_MODE,
  modes,
  messages,
  exitStatus,
  outcome,
  PostStepFixtureError,
} = fixture;
export default fixture;
