export * from './hooks';
export { graphMutationDefs, sectionMutationDefs, viewMutationDefs, type GraphDeps } from './mutations';
export { recordVisit, VISIT_INTERVAL_MS } from './visits';
