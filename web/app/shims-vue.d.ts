// Plain TypeScript checks see single-file components only as components.
declare module '*.vue' {
  const component: import('vue').Component
  export default component
}
