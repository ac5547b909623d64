import * as fixture from './index.js';

export * from './index.js';
export default fixture;
