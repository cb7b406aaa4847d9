// Writes web/src/lib/edit-model/new-project-request.json, the request of a project with no
// edit (lib/edit-model/new-project.js), which the back end's headless export reads.
//   node scripts/new-project-request.mjs
import { writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { newProjectRequest } from '../src/lib/edit-model/new-project.js';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
writeFileSync(resolve(web, 'src/lib/edit-model/new-project-request.json'), `${JSON.stringify(newProjectRequest(), null, 2)}\n`);
